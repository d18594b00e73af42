// The request list keeps its requests in several lists by request id: duplicates are still
// found whatever the id, every lookup finds a request in whichever list it is, and receive
// loops adding and taking out requests at once lose none.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tessal/agent/request_list.h"
#include "tessal/mib/request.h"

namespace tessal {
namespace {

// Gives the tests the list's own add_request.
class OpenList : public RequestList {
 public:
  using RequestList::add_request;
};

const char* const kManagers[] = {"127.0.0.1/40001", "127.0.0.1/40002"};

Request* request(int32_t rid, const char* from, const char* oid = "1.3.6.1.2.1.1.1.0") {
  Pdux pdu;
  pdu.set_type(sNMP_PDU_GET);
  pdu.set_request_id(rid);
  pdu += Vbx(Oidx(oid));
  return new Request(std::move(pdu), UTarget(UdpAddress(from)));
}

// Request ids 1..64 and a few far apart reach every list: each is taken
// once per manager, a second time from the same manager never.
TEST(RequestListShards, ARequestIdIsADuplicateOnlyFromTheSameManager) {
  OpenList list;
  std::vector<int32_t> rids;
  for (int32_t rid = 1; rid <= 64; ++rid) rids.push_back(rid);
  for (int32_t rid : {0, -1, 0x7FFFFFFF, -0x7FFFFFFF - 1, 123456789}) rids.push_back(rid);
  for (int32_t rid : rids) {
    for (const char* from : kManagers) {
      SCOPED_TRACE(testing::Message() << "rid " << rid << " from " << from);
      EXPECT_NE(list.add_request(request(rid, from)), nullptr);
      EXPECT_EQ(list.add_request(request(rid, from)), nullptr) << "duplicate taken";
    }
  }
  EXPECT_EQ(list.size(), static_cast<int>(2 * rids.size()));
  for (int32_t rid : rids) {
    Request* found = list.find_request_on_id(static_cast<unsigned long>(static_cast<uint32_t>(rid)));
    ASSERT_NE(found, nullptr) << rid;
    EXPECT_EQ(found->get_request_id(), rid);
  }
}

// Lookups by transaction id and by binding search every list; the binding
// lookup answers the earliest request holding it.
TEST(RequestListShards, LookupsFindRequestsInEveryList) {
  OpenList list;
  std::vector<Request*> added;
  for (int32_t rid = 100; rid < 132; ++rid) {
    const char* oid = rid % 2 == 0 ? "1.3.6.1.2.1.1.5.0" : "1.3.6.1.2.1.1.4.0";
    added.push_back(list.add_request(request(rid, kManagers[0], oid)));
    ASSERT_NE(added.back(), nullptr);
  }
  for (std::size_t i = 1; i < added.size(); ++i)
    EXPECT_EQ(added[i]->get_transaction_id(), added[i - 1]->get_transaction_id() + 1);
  for (Request* r : added) EXPECT_EQ(list.get_request(r->get_transaction_id()), r);
  EXPECT_EQ(list.get_request(added.back()->get_transaction_id() + 1), nullptr);

  EXPECT_EQ(list.get_request_id(Vbx(Oidx("1.3.6.1.2.1.1.5.0"))), added[0]->get_transaction_id());
  EXPECT_EQ(list.get_request_id(Vbx(Oidx("1.3.6.1.2.1.1.4.0"))), added[1]->get_transaction_id());
  list.remove_request(added[0]);
  EXPECT_EQ(list.get_request_id(Vbx(Oidx("1.3.6.1.2.1.1.5.0"))), added[2]->get_transaction_id());

  Request* last = added.back();
  EXPECT_EQ(list.done(last->get_transaction_id(), 0, Vbx(Oidx("1.3.6.1.2.1.1.4.0"))), 1);
  EXPECT_EQ(list.error(added[5]->get_transaction_id(), 0, SNMP_ERROR_GENERAL_VB_ERR), 1);
  EXPECT_EQ(added[5]->get_pdu()->get_error_status(), SNMP_ERROR_GENERAL_VB_ERR);
  EXPECT_EQ(list.done(999999, 0, Vbx(Oidx("1.3.6.1.2.1.1.4.0"))), 0);
  EXPECT_EQ(list.error(999999, 0, SNMP_ERROR_GENERAL_VB_ERR), 0);
  EXPECT_EQ(list.size(), static_cast<int>(added.size()) - 1);
}

// Loops adding, duplicating and taking out requests at once: every request
// is taken once, every duplicate refused, and the list ends empty.
TEST(RequestListShards, ConcurrentAddsAndRemovalsLoseNothing) {
  OpenList list;
  constexpr int kLoops = 4;
  constexpr int kEach = 2000;
  std::atomic<int> added{0};
  std::atomic<int> refused{0};
  std::atomic<int> lost{0};
  std::vector<std::thread> loops;
  for (int t = 0; t < kLoops; ++t) {
    loops.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const int32_t rid = t * kEach + i;
        Request* r = list.add_request(request(rid, kManagers[0]));
        if (!r) continue;
        ++added;
        if (list.add_request(request(rid, kManagers[0])) == nullptr) ++refused;
        if (list.get_request(r->get_transaction_id()) != r) ++lost;
        list.remove_request(r);
      }
    });
  }
  for (std::thread& t : loops) t.join();
  EXPECT_EQ(added.load(), kLoops * kEach);
  EXPECT_EQ(refused.load(), kLoops * kEach);
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(list.size(), 0);
}

}  // namespace
}  // namespace tessal
