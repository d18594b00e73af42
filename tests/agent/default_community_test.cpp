// The library's default-community setting: its initial value, and a request list built
// after it changed admits the new community, not the built-in one.
#include "tessal/agent/default_community.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tessal/agent/request_list.h"
#include "tessal/snmp/constants.h"

namespace tessal {
namespace {

// Makes the protected admission check callable.
class ProbedRequestList : public RequestList {
 public:
  using RequestList::community_ok;
};

class DefaultCommunityTest : public ::testing::Test {
 protected:
  void TearDown() override { set_default_community(saved_); }
  const OctetStr saved_ = get_default_community();
};

TEST_F(DefaultCommunityTest, StartsAsTheBuiltInValue) { EXPECT_EQ(get_default_community(), OctetStr("vortex")); }

TEST_F(DefaultCommunityTest, RequestListsTakeTheSettingWhenBuilt) {
  ProbedRequestList before;
  set_default_community("site-secret");
  ProbedRequestList after;
  for (const int type : {int(sNMP_PDU_GET), int(sNMP_PDU_SET)}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(after.community_ok(type, "site-secret"));
    EXPECT_FALSE(after.community_ok(type, "vortex"));
  }
  // A list built earlier keeps what it was built with.
  EXPECT_TRUE(before.community_ok(sNMP_PDU_GET, "vortex"));
}

TEST_F(DefaultCommunityTest, ReadersSeeWholeValuesWhileItChanges) {
  const std::vector<OctetStr> values{OctetStr("first-community"), OctetStr("second")};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) set_default_community(values[static_cast<std::size_t>(i % 2)]);
  });
  int torn = 0;
  for (int i = 0; i < 2000; ++i) {
    const OctetStr seen = get_default_community();
    if (!(seen == values[0]) && !(seen == values[1]) && !(seen == saved_)) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace tessal
