// MibConfigBER: saving and loading whole contexts through the format the
// agent registers as number 1.
#include <gtest/gtest.h>

#include <memory>

#include "mib/mib_group_test_support.h"
#include "support/log_capture.h"
#include "tessal/core/array.h"
#include "tessal/mib/mib_config_format.h"
#include "tessal/mib/mib_context.h"
#include "tessal/mib/mib_group.h"

namespace tessal {
namespace {

using testing::int_leaf;
using testing::int_of;
using testing::LogCapture;
using testing::ScratchDir;

// The cast is unchecked: the context returns whatever entry holds the OID, so callers must name a
// leaf they registered. An unknown OID gives null, which the callers below would dereference at
// once.
MibLeaf* leaf_in(MibContext& context, const char* oid) { return static_cast<MibLeaf*>(context.get(Oidx(oid))); }

TEST(MibConfigBER, SavesAndLoadsEveryPersistentGroupOfAContext) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const OctetStr path(dir.prefix().c_str());
  MibContext context(OctetStr("ctx1"));
  auto* group = new MibGroup(Oidx("1.3.6.1.4.1.32473.7"), "grp");
  group->add(int_leaf("1.3.6.1.4.1.32473.7.1.0", 7));
  context.add(group);

  MibConfigBER format;
  {
    LogCapture log;
    EXPECT_EQ(format.save(&context, path), 1);
    EXPECT_EQ(log.count("Saving MIB context contents BER encoded (context)(path) ctx1 " + dir.prefix(), INFO_LOG | 1),
              1);
  }
  // The name is built from the group's persistency name, a dot and the context's name, here "grp"
  // and "ctx1", below the given path.
  EXPECT_FALSE(testing::read_bytes(dir.file("grp.ctx1")).empty());

  // Overwrites the 7 that was just saved, so that the 7 expected after the load can only come from
  // the file.
  leaf_in(context, "1.3.6.1.4.1.32473.7.1.0")->set_value(SnmpInt32(0));
  {
    LogCapture log;
    EXPECT_EQ(format.load(&context, path), 1);
    EXPECT_EQ(log.count("Loading MIB context contents BER encoded (context)(path) ctx1 " + dir.prefix(), INFO_LOG | 1),
              1);
  }
  EXPECT_EQ(int_of(leaf_in(context, "1.3.6.1.4.1.32473.7.1.0")), 7);

  // A file that cannot be written fails the save, so callers can report it.
  const OctetStr nowhere((dir.prefix() + "missing/").c_str());
  EXPECT_EQ(format.save(&context, nowhere), 0);
  // A null context gives 0, the same result as a failed write, so a caller needs a single check
  // for both.
  EXPECT_EQ(format.save(nullptr, path), 0);
  EXPECT_EQ(format.load(nullptr, path), 0);
}

TEST(MibConfigBER, CopiesThroughCloneAsTheAgentsFormatArrayDoes) {
  Array<MibConfigFormat> formats;
  formats.add(new MibConfigBER());
  Array<MibConfigFormat> copy(formats);
  ASSERT_EQ(copy.size(), 1);
  // Equal pointers would mean that both arrays share one format object; the cast below then shows
  // that the copy kept its concrete type.
  EXPECT_NE(copy[0], formats[0]);
  EXPECT_NE(dynamic_cast<MibConfigBER*>(copy[0]), nullptr);
}

}  // namespace
}  // namespace tessal
