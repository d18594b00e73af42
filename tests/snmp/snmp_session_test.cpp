/*
 * Exercises Snmp sessions over real loopback sockets, with the peer played by agents that run in
 * threads inside the test process. For SNMPv1/v2c a manager session sends to a TestAgent, whose
 * thread decodes and records each message before a handler chosen by the test answers it; the test
 * then checks both the PDU the manager got back and what the agent recorded. For SNMPv3 a
 * RemoteV3Agent with its own engine id and clock takes that role. Sockets mostly bind to port 0,
 * so the system picks free ports. Handlers run on the agent's thread, so whatever they capture
 * must outlive that thread or be followed by stop().
 */
#include "tessal/snmp/snmp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "snmp/smiv2_value_message.h"
#include "snmp/v3_test_peer.h"
#include "tessal/snmp/message.h"
#include "tessal/snmp/udp_transport.h"
#include "tessal/snmp/v3mp.h"

namespace tessal {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Default binding of the requests below; the agent's reply text is compared with this OID's
// printable form.
const Oid kProbe("1.3.6.1.4.1.32473.99.1.0");

// One message as the in-process agent received it.
struct Received {
  Pdu pdu;
  OctetStr community;
  snmp_version version = version1;
  // Source of the datagram, which is where the handlers send their replies.
  UdpAddress from;
};

// Encodes and sends in one step and returns the status of whichever step failed first. The
// datagram leaves from the session's own socket, so the receiver sees that session's listen
// address as its source.
int send_message(Snmp& session, const Pdu& pdu, const OctetStr& community, snmp_version version,
                 const UdpAddress& to) {
  SnmpMessage message;
  const int status = message.load(pdu, community, version);
  if (status != SNMP_CLASS_SUCCESS) return status;
  return session.send_raw(message.data(), message.len(), to);
}

// The usual answer: a RESPONSE with the request's id whose bindings carry
// the text of their own OID, so a caller can tell whose reply it got.
Pdu answer_to(const Received& request) {
  // One answer binding is made per request binding, in the same order and whatever the request
  // type. A GETBULK with two bindings therefore gets two back, not a repeated walk.
  Pdu response;
  response.set_type(sNMP_PDU_RESPONSE);
  response.set_request_id(request.pdu.get_request_id());
  for (const Vb& vb : request.pdu.vbs()) {
    response += Vb(vb.get_oid(), OctetStr(("value of " + vb.get_printable_oid()).c_str()));
  }
  return response;
}

// An agent in a thread of its own: a session on 127.0.0.1 that decodes every
// SNMPv1/v2c message with SnmpMessage, records it and hands it to `handler`
// (by default: answer it).
class TestAgent {
 public:
  using Handler = std::function<void(const Received&, Snmp&)>;

  // Port 0 lets the system choose a free port; address() reports the one chosen. The thread does
  // not run yet, so a test can check status() before start().
  explicit TestAgent(const char* local = "127.0.0.1/0") : session_(status_, UdpAddress(local)) {}
  // The thread must have ended before any member goes, because run() uses the session, the mutex
  // and the list, and destroying a joinable std::thread terminates the process.
  ~TestAgent() { stop(); }

  void start(Handler handler = nullptr) {
    // The handler is stored before the thread starts, so run() can call it without a lock; it must
    // not be replaced afterwards.
    handler_ = handler ? std::move(handler) : [](const Received& request, Snmp& session) {
      ASSERT_EQ(send_message(session, answer_to(request), request.community, request.version,
                             request.from),
                SNMP_CLASS_SUCCESS);
    };
    thread_ = std::thread([this] { run(); });
  }
  // May be called more than once: after the first join the thread is no longer joinable, so the
  // destructor's call does nothing further. An idle agent notices the flag when its 20 ms receive
  // wait ends.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  int status() const { return status_; }
  UdpAddress address() const { return session_.get_listen_address(); }
  // Returns a copy taken under the lock, since the agent's thread may append while the test looks
  // at the list.
  std::vector<Received> received() {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
  }

 private:
  void run() {
    while (!stop_) {
      std::vector<unsigned char> datagram;
      UdpAddress from;
      // The short wait is what makes stop() work: a timeout is an ordinary failure here and leads
      // back to the check of stop_.
      if (session_.receive_raw(datagram, from, 20) != SNMP_CLASS_SUCCESS) continue;
      SnmpMessage message;
      Received got;
      got.from = from;
      // A datagram that does not decode is neither recorded nor answered, so the count of
      // received() covers decoded messages only.
      if (message.load(datagram.data(), static_cast<int>(datagram.size())) != SNMP_CLASS_SUCCESS ||
          message.unload(got.pdu, got.community, got.version) != SNMP_CLASS_SUCCESS) {
        continue;
      }
      {
        // Recording comes before the handler, so once a manager holds its response, the request is
        // already in received(). The lock is released before the handler runs, which keeps
        // received() usable while a handler is sending.
        std::lock_guard<std::mutex> guard(mutex_);
        received_.push_back(got);
      }
      handler_(got, session_);
    }
  }

  // Must stay declared before session_: members are initialised in declaration order and the
  // session's constructor writes its result here. Placed after it, this initialiser would
  // overwrite that result with SNMP_CLASS_ERROR.
  int status_ = SNMP_CLASS_ERROR;
  Snmp session_;
  Handler handler_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Received> received_;
};

// The timeout counts hundredths of a second for each attempt, and retries come on top of the first
// attempt. The defaults thus allow two attempts of one second; 15 with 2 retries gives 3 x 150 ms
// = 450 ms.
CTarget target_for(const UdpAddress& address, snmp_version version, unsigned long timeout = 100,
                   int retries = 1) {
  CTarget target(address, "public", "private");
  target.set_version(version);
  target.set_timeout(timeout);
  target.set_retry(retries);
  return target;
}

// A PDU with a single binding that has an OID but no value. The session sets the PDU type when one
// of its request methods is called.
Pdu probe_pdu(const Oid& oid = kProbe) {
  Pdu pdu;
  pdu += Vb(oid);
  return pdu;
}

// A value of another type yields a marker text instead of a failure here, so the caller's
// comparison fails and prints what happened.
std::string text_of(const Vb& vb) {
  OctetStr text;
  return vb.get_value(text) == SNMP_CLASS_SUCCESS ? text.to_string() : "<not a string>";
}

// Both ends use IPv4 loopback. The agent has its socket from construction but answers nothing
// until the test calls start(), because the handler differs from test to test.
class SnmpSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(manager_status_, SNMP_CLASS_SUCCESS);
    ASSERT_EQ(agent_.status(), SNMP_CLASS_SUCCESS);
  }

  // Declared before manager_, whose constructor stores its status here. agent_ comes last and is
  // destroyed first, so its thread has ended before the manager's socket closes.
  int manager_status_ = SNMP_CLASS_ERROR;
  Snmp manager_{manager_status_, UdpAddress("127.0.0.1/0")};
  TestAgent agent_;
};

TEST_F(SnmpSession, RequestsGetTheirResponsesInBothVersions) {
  agent_.start();
  struct Case {
    const char* what;
    snmp_version version;
    uint8_t type;
  };
  // The cases share one agent and one manager, so request ids can also be compared across them
  // after the loop.
  for (const Case c : {Case{"v1 get", version1, sNMP_PDU_GET},
                       Case{"v2c get", version2c, sNMP_PDU_GET},
                       Case{"v1 getnext", version1, sNMP_PDU_GETNEXT},
                       Case{"v2c set", version2c, sNMP_PDU_SET},
                       Case{"v2c getbulk", version2c, sNMP_PDU_GETBULK}}) {
    SCOPED_TRACE(c.what);
    const CTarget target = target_for(agent_.address(), c.version);
    Pdu pdu = probe_pdu();
    pdu += Vb(Oid("1.3.6.1.2.1.1.5.0"));
    int status = SNMP_CLASS_ERROR;
    switch (c.type) {
      case sNMP_PDU_GET: status = manager_.get(pdu, target); break;
      case sNMP_PDU_GETNEXT: status = manager_.get_next(pdu, target); break;
      case sNMP_PDU_SET: status = manager_.set(pdu, target); break;
      // Only GETBULK reaches the default. The values 1 and 7 differ from each other, so a swap of
      // non-repeaters and max-repetitions would show in the check below.
      default: status = manager_.get_bulk(pdu, target, 1, 7); break;
    }
    ASSERT_EQ(status, SNMP_CLASS_SUCCESS);
    ASSERT_EQ(pdu.get_vb_count(), 2);
    // The request's PDU object is also the result: the bindings sent without values now hold the
    // agent's texts, in request order.
    EXPECT_EQ(text_of(pdu[0]), "value of " + kProbe.get_printable());
    EXPECT_EQ(text_of(pdu[1]), "value of 1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(pdu.get_type(), sNMP_PDU_RESPONSE);
    EXPECT_NE(pdu.get_request_id(), 0);

    // The last entry is this case's request, since the agent records a message before it answers
    // it.
    const Received request = agent_.received().back();
    EXPECT_EQ(request.pdu.get_type(), c.type);
    EXPECT_EQ(request.version, c.version);
    EXPECT_EQ(request.pdu.get_request_id(), pdu.get_request_id());
    // SET goes out with the write community, everything else with the read one.
    EXPECT_EQ(request.community.to_string(), c.type == sNMP_PDU_SET ? "private" : "public");
    if (c.type == sNMP_PDU_GETBULK) {
      EXPECT_EQ(request.pdu.get_non_repeaters(), 1);
      EXPECT_EQ(request.pdu.get_max_repetitions(), 7);
    }
  }
  // Every request had an id of its own.
  const std::vector<Received> all = agent_.received();
  // Only neighbours are compared, which catches an id used twice running. A retransmission repeats
  // its id, so this also relies on the replies arriving before the first timeout.
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_NE(all[i].pdu.get_request_id(), all[i - 1].pdu.get_request_id());
  }
}

TEST_F(SnmpSession, ErrorStatusOfTheResponseIsKeptInThePdu) {
  agent_.start([](const Received& request, Snmp& session) {
    Pdu response = answer_to(request);
    response.set_error_status(SNMP_ERROR_NO_SUCH_NAME);
    response.set_error_index(2);
    ASSERT_EQ(send_message(session, response, request.community, request.version, request.from),
              SNMP_CLASS_SUCCESS);
  });
  Pdu pdu = probe_pdu();
  pdu += Vb(Oid("1.3.6.1.2.1.1.5.0"));
  // An error status in the response is not a transport failure: the call returns its own status
  // code, and the PDU still takes over the error fields and both bindings.
  EXPECT_EQ(manager_.get(pdu, target_for(agent_.address(), version1)), SNMP_CLASS_ERR_STATUS_SET);
  EXPECT_EQ(pdu.get_error_status(), SNMP_ERROR_NO_SUCH_NAME);
  EXPECT_EQ(pdu.get_error_index(), 2);
  EXPECT_EQ(pdu.get_vb_count(), 2);
}

// The agent sends five bad datagrams ahead of the good one. The four that decode each differ from
// the proper answer in one respect and carry a text naming it, so a wrongly accepted reply
// identifies itself in the failure output.
TEST_F(SnmpSession, StrayDatagramsAreIgnored) {
  agent_.start([](const Received& request, Snmp& session) {
    const UdpAddress to = request.from;
    // A sequence header that announces 3 content bytes while only 2 follow, so decoding has to
    // fail on the length.
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01};
    ASSERT_EQ(session.send_raw(garbage, sizeof(garbage), to), SNMP_CLASS_SUCCESS);
    Pdu wrong_id = answer_to(request);
    // The id is one too high, so it matches no request that is waiting.
    wrong_id.set_request_id(request.pdu.get_request_id() + 1);
    wrong_id[0].set_value("wrong id");
    ASSERT_EQ(send_message(session, wrong_id, request.community, request.version, to),
              SNMP_CLASS_SUCCESS);
    Pdu wrong_community = answer_to(request);
    wrong_community[0].set_value("wrong community");
    ASSERT_EQ(send_message(session, wrong_community, "other", request.version, to),
              SNMP_CLASS_SUCCESS);
    Pdu wrong_version = answer_to(request);
    wrong_version[0].set_value("wrong version");
    // The request went out as SNMPv2c; this reply has the right id and community but is encoded as
    // SNMPv1.
    ASSERT_EQ(send_message(session, wrong_version, request.community, version1, to),
              SNMP_CLASS_SUCCESS);
    Pdu not_a_response = answer_to(request);
    not_a_response.set_type(sNMP_PDU_GET);
    not_a_response[0].set_value("not a response");
    ASSERT_EQ(send_message(session, not_a_response, request.community, request.version, to),
              SNMP_CLASS_SUCCESS);
    ASSERT_EQ(send_message(session, answer_to(request), request.community, request.version, to),
              SNMP_CLASS_SUCCESS);
  });
  Pdu pdu = probe_pdu();
  // With no retries there is one request and one series of replies, so success means the session
  // kept waiting through the strays within a single attempt of two seconds.
  ASSERT_EQ(manager_.get(pdu, target_for(agent_.address(), version2c, 200, 0)), SNMP_CLASS_SUCCESS);
  ASSERT_EQ(pdu.get_vb_count(), 1);
  EXPECT_EQ(text_of(pdu[0]), "value of " + kProbe.get_printable());
}

// An SNMPv1 reply with a Counter64 or exception value is no valid SNMPv1
// message: the session waits on for a proper one.
TEST_F(SnmpSession, SnmpV1RepliesWithSmiv2OnlyValuesAreIgnored) {
  agent_.start([](const Received& request, Snmp& session) {
    for (const uint8_t tag : testing::kSmiv2OnlyTags) {
      const std::vector<unsigned char> bad =
          testing::message_with_value_tag(answer_to(request), "public", version1, tag);
      ASSERT_EQ(session.send_raw(bad.data(), static_cast<int>(bad.size()), request.from), SNMP_CLASS_SUCCESS);
    }
    ASSERT_EQ(send_message(session, answer_to(request), request.community, request.version, request.from),
              SNMP_CLASS_SUCCESS);
  });
  Pdu pdu = probe_pdu();
  ASSERT_EQ(manager_.get(pdu, target_for(agent_.address(), version1, 200, 0)), SNMP_CLASS_SUCCESS);
  // The refused replies carry two bindings, the echoed one and the appended one, so a count of 1
  // shows that the proper reply was taken.
  ASSERT_EQ(pdu.get_vb_count(), 1);
  EXPECT_EQ(text_of(pdu[0]), "value of " + kProbe.get_printable());
}

TEST_F(SnmpSession, TimesOutAfterEveryRetryAgainstASilentPeer) {
  // An open socket that is not read during the request: the datagrams queue up in it, so the
  // attempts can be counted afterwards.
  UdpTransport silent;
  ASSERT_EQ(silent.open(UdpAddress("127.0.0.1/0")), SNMP_CLASS_SUCCESS);
  Pdu pdu = probe_pdu();
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(manager_.get(pdu, target_for(silent.local_address(), version2c, 15, 2)),
            SNMP_CLASS_TIMEOUT);
  const auto elapsed = Clock::now() - start;
  // Three attempts of 150 ms each. The lower bound fails if an attempt is cut short or left out;
  // the upper one is wide to allow for a slow machine.
  EXPECT_GE(elapsed, milliseconds(450));
  EXPECT_LT(elapsed, milliseconds(2000));

  // The first attempt and two retries, all the same message.
  std::vector<std::vector<unsigned char>> seen;
  unsigned char buf[UdpTransport::kReceiveBufferSize];
  for (;;) {
    int n = 0;
    UdpAddress from;
    // The loop ends when the queue is empty, so it relies on receive() returning a failure then
    // instead of waiting.
    if (silent.receive(buf, &n, from) != SNMP_CLASS_SUCCESS) break;
    seen.emplace_back(buf, buf + n);
  }
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[1], seen[2]);
}

TEST_F(SnmpSession, ConcurrentRequestsEachGetTheirOwnResponse) {
  // The agent collects requests and answers each batch in reverse order, so
  // replies arrive for other threads than the one reading the socket.
  std::mutex batch_mutex;
  std::vector<Received> batch;
  agent_.start([&](const Received& request, Snmp& session) {
    std::lock_guard<std::mutex> guard(batch_mutex);
    batch.push_back(request);
    // The batch size equals kThreads. Each thread has one request outstanding at a time, so a
    // batch fills only when all four have asked, and 4 x 20 = 80 requests make 20 full batches
    // with none left waiting. Change the numbers together.
    if (batch.size() < 4) return;
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
      ASSERT_EQ(send_message(session, answer_to(*it), it->community, it->version, it->from),
                SNMP_CLASS_SUCCESS);
    }
    batch.clear();
  });

  constexpr int kThreads = 4;
  constexpr int kRequestsPerThread = 20;
  std::atomic<int> matched{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // No retries: a retransmitted request would enter the batch as a second copy and upset the
      // count of four. The three seconds leave room for the slowest thread to fill the batch.
      const CTarget target = target_for(agent_.address(), version2c, 300, 0);
      for (int i = 0; i < kRequestsPerThread; ++i) {
        // Thread and iteration become the last two parts of the OID, so t = 2 and i = 5 ask for
        // 1.3.6.1.4.1.32473.99.2.5. The reply text repeats it, which exposes a response handed to
        // the wrong thread.
        Oid oid("1.3.6.1.4.1.32473.99");
        oid += static_cast<uint32_t>(t);
        oid += static_cast<uint32_t>(i);
        Pdu pdu = probe_pdu(oid);
        const int status = manager_.get(pdu, target);
        if (status == SNMP_CLASS_SUCCESS && pdu.get_vb_count() == 1 &&
            text_of(pdu[0]) == "value of " + oid.get_printable()) {
          ++matched;
        } else {
          ++failed;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The batch and its mutex are locals and go before the fixture's agent_, so the thread that uses
  // them has to end here.
  agent_.stop();  // its handler uses the batch above
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(matched.load(), kThreads * kRequestsPerThread);
}

// Does not use the SnmpSession fixture, whose two sockets are bound to IPv4.
TEST(SnmpSessionIpv6, RequestOverLoopback) {
  TestAgent agent("[::1]/0");
  ASSERT_EQ(agent.status(), SNMP_CLASS_SUCCESS);
  agent.start();
  int status = SNMP_CLASS_ERROR;
  Snmp manager(status, UdpAddress("[::1]/0"));
  ASSERT_EQ(status, SNMP_CLASS_SUCCESS);
  EXPECT_EQ(manager.get_listen_address().get_ip_version(), IpAddress::version_ipv6);
  Pdu pdu = probe_pdu();
  ASSERT_EQ(manager.get(pdu, target_for(agent.address(), version2c)), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(text_of(pdu[0]), "value of " + kProbe.get_printable());
  // The session sends from the socket it listens on, so the source address the agent saw must
  // equal the listen address, port included.
  EXPECT_EQ(agent.received().at(0).from, manager.get_listen_address());
}

TEST(SnmpSessionOpen, ReportsAPortInUseAndAnUnusableSession) {
  int status = SNMP_CLASS_ERROR;
  Snmp first(status, UdpAddress("127.0.0.1/0"));
  ASSERT_EQ(status, SNMP_CLASS_SUCCESS);
  EXPECT_GE(first.get_session_fds(), 0);
  EXPECT_NE(first.get_listen_address().get_port(), 0);

  // Asks for the exact address and port the first session still holds. The status variable
  // contains success at this point, so the constructor has to overwrite it.
  Snmp second(status, first.get_listen_address());
  EXPECT_EQ(status, SNMP_CLASS_TL_IN_USE);
  EXPECT_EQ(second.get_session_fds(), -1);
  Pdu pdu = probe_pdu();
  // A session that failed to open stays usable as an object: requests and receives return an
  // error, and the descriptor is -1.
  EXPECT_EQ(second.get(pdu, target_for(first.get_listen_address(), version2c)), SNMP_CLASS_INVALID);
  std::vector<unsigned char> datagram;
  UdpAddress from;
  EXPECT_EQ(second.receive_raw(datagram, from, 0), SNMP_CLASS_TL_FAILED);
}

// The proof that nothing was sent comes at the end: after all refusals one valid request is made,
// and the agent must have recorded exactly that one.
TEST_F(SnmpSession, UnusableTargetsAndPdusAreRefusedWithoutSending) {
  agent_.start();
  const UdpAddress agent = agent_.address();
  CTarget v3_community = target_for(agent, version2c);
  v3_community.set_version(version3);
  UTarget bad_model(agent, "public", SNMP_SECURITY_MODEL_USM);
  bad_model.set_version(version2c);
  const SnmpTarget plain(agent);
  struct Case {
    const char* what;
    // Held by base-class pointer, so the targets have to outlive the loop and keep their derived
    // type; passing them by value would slice them.
    const SnmpTarget* target;
    int status;
  };
  const CTarget no_address;
  // The address is valid in itself but belongs to a family this session's IPv4 socket cannot
  // reach, hence a transport status and not an invalid target.
  const CTarget ipv6_peer = target_for(UdpAddress("[::1]/161"), version2c);
  for (const Case c : {Case{"plain SnmpTarget", &plain, SNMP_CLASS_INVALID_TARGET},
                       Case{"CTarget for SNMPv3", &v3_community, SNMP_CLASS_INVALID_TARGET},
                       Case{"UTarget v2c with USM model", &bad_model, SNMP_CLASS_INVALID_TARGET},
                       Case{"no address", &no_address, SNMP_CLASS_INVALID_TARGET},
                       Case{"IPv6 peer from an IPv4 session", &ipv6_peer,
                            SNMP_CLASS_TL_UNSUPPORTED}}) {
    SCOPED_TRACE(c.what);
    Pdu pdu = probe_pdu();
    EXPECT_EQ(manager_.get(pdu, *c.target), c.status);
  }
  Pdu pdu = probe_pdu();
  // GETBULK and INFORM do not exist in SNMPv1, so the version of the target makes these PDUs
  // invalid.
  EXPECT_EQ(manager_.get_bulk(pdu, target_for(agent, version1), 0, 5), SNMP_CLASS_INVALID_PDU);
  Pdu inform = probe_pdu();
  inform.set_notify_id(Oid("1.3.6.1.4.1.32473.99.0.1"));
  EXPECT_EQ(manager_.inform(inform, target_for(agent, version1)), SNMP_CLASS_INVALID_PDU);
  // An SNMPv2c trap must name its notification, and this PDU has no notify id.
  EXPECT_EQ(manager_.trap(probe_pdu(), target_for(agent, version2c)), SNMP_CLASS_INVALID_NOTIFYID);

  // A UTarget for SNMPv2c names its community as security name.
  UTarget user_target(agent, "public", SNMP_SECURITY_MODEL_V2);
  user_target.set_version(version2c);
  // Uses the PDU that the GETBULK call refused, so it also shows that a refusal leaves the PDU fit
  // for another request.
  ASSERT_EQ(manager_.get(pdu, user_target), SNMP_CLASS_SUCCESS);
  const std::vector<Received> received = agent_.received();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].community.to_string(), "public");
}

TEST_F(SnmpSession, TrapsCarryTheNotificationInTheFormOfTheirVersion) {
  // Traps are not answered, so the handler does nothing; the agent has recorded the message before
  // calling it.
  agent_.start([](const Received&, Snmp&) {});
  Pdu pdu;
  pdu += Vb(Oid("1.3.6.1.4.1.32473.99.2.1"), OctetStr("payload"));
  pdu.set_notify_id(Oid("1.3.6.1.4.1.32473.99.0.7"));
  // In SNMPv1 the notification travels as an enterprise and a specific-trap number, here 99 and 7,
  // and decoding has to give 99.0.7 again.
  pdu.set_notify_enterprise(Oid("1.3.6.1.4.1.32473.99"));
  pdu.set_notify_timestamp(TimeTicks(4242));
  ASSERT_EQ(manager_.trap(pdu, target_for(agent_.address(), version1)), SNMP_CLASS_SUCCESS);
  ASSERT_EQ(manager_.trap(pdu, target_for(agent_.address(), version2c)), SNMP_CLASS_SUCCESS);

  std::vector<Received> received;
  // trap() returns once the message is sent, without any reply to wait for, so the test polls for
  // up to 100 x 10 ms = 1 s.
  for (int i = 0; i < 100 && received.size() < 2; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    received = agent_.received();
  }
  ASSERT_EQ(received.size(), 2U);
  for (const Received& trap : received) {
    SCOPED_TRACE(trap.version);
    EXPECT_EQ(trap.pdu.get_type(), trap.version == version1 ? sNMP_PDU_V1TRAP : sNMP_PDU_TRAP);
    EXPECT_EQ(trap.pdu.get_notify_id(), Oid("1.3.6.1.4.1.32473.99.0.7"));
    TimeTicks timestamp;
    trap.pdu.get_notify_timestamp(timestamp);
    EXPECT_EQ(static_cast<uint32_t>(timestamp), 4242U);
    // SNMPv2c carries the timestamp and the notification id as leading bindings on the wire. They
    // are taken out on decoding, so the payload is the only binding in both versions.
    ASSERT_EQ(trap.pdu.get_vb_count(), 1);
    EXPECT_EQ(text_of(trap.pdu[0]), "payload");
  }
  // The SNMPv1 trap names the session's own IPv4 address as agent-addr.
  IpAddress agent_address;
  received[0].pdu.get_v1_trap_address(agent_address);
  EXPECT_EQ(agent_address, IpAddress("127.0.0.1"));
}

TEST_F(SnmpSession, InformWaitsForTheAcknowledgement) {
  agent_.start();
  Pdu pdu;
  pdu += Vb(Oid("1.3.6.1.4.1.32473.99.2.1"), SnmpInt32(5));
  pdu.set_notify_id(Oid("1.3.6.1.4.1.32473.99.0.8"));
  // Unlike a trap, an inform succeeds only after a response, which the default handler provides.
  ASSERT_EQ(manager_.inform(pdu, target_for(agent_.address(), version2c)), SNMP_CLASS_SUCCESS);
  // The caller's bindings stay; the acknowledgement only echoes them.
  ASSERT_EQ(pdu.get_vb_count(), 1);
  EXPECT_EQ(pdu[0].get_oid(), Oid("1.3.6.1.4.1.32473.99.2.1"));
  const Received inform = agent_.received().at(0);
  EXPECT_EQ(inform.pdu.get_type(), sNMP_PDU_INFORM);
  EXPECT_EQ(inform.pdu.get_notify_id(), Oid("1.3.6.1.4.1.32473.99.0.8"));

  UdpTransport silent;
  ASSERT_EQ(silent.open(UdpAddress("127.0.0.1/0")), SNMP_CLASS_SUCCESS);
  // Without an acknowledgement both attempts of 100 ms run out and the caller gets a timeout.
  EXPECT_EQ(manager_.inform(pdu, target_for(silent.local_address(), version2c, 10, 1)),
            SNMP_CLASS_TIMEOUT);
}

TEST_F(SnmpSession, ReportKeepsTheRequestId) {
  agent_.start([](const Received&, Snmp&) {});
  Pdu pdu = probe_pdu();
  // A report refers to a request already made, so the id set by the caller has to arrive
  // unchanged.
  pdu.set_request_id(31337);
  // No reply follows a report, so the arrival is awaited by polling, as for the traps.
  ASSERT_EQ(manager_.report(pdu, target_for(agent_.address(), version2c)), SNMP_CLASS_SUCCESS);
  std::vector<Received> received;
  for (int i = 0; i < 100 && received.empty(); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    received = agent_.received();
  }
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].pdu.get_type(), sNMP_PDU_REPORT);
  EXPECT_EQ(received[0].pdu.get_request_id(), 31337);
}

// A session and a plain peer socket that sends it datagrams.
class SnmpSessionRaw : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(status, SNMP_CLASS_SUCCESS);
    ASSERT_EQ(peer.open(UdpAddress("127.0.0.1/0")), SNMP_CLASS_SUCCESS);
  }

  // Declared before session so that the session's constructor can store its result here after this
  // initialiser has run.
  int status = SNMP_CLASS_ERROR;
  Snmp session{status, UdpAddress("127.0.0.1/0")};
  UdpTransport peer;
  // Kept across receive calls within a test, so a later call starts with whatever the earlier one
  // left in the buffer.
  std::vector<unsigned char> datagram;
  UdpAddress from;
};

TEST_F(SnmpSessionRaw, ReceiveReportsOversizedDatagramsAndTimeouts) {
  const Clock::time_point start = Clock::now();
  // A wait of 0 returns at once when nothing is queued, with the same status as a wait that ran
  // out.
  EXPECT_EQ(session.receive_raw(datagram, from, 0), SNMP_CLASS_TL_FAILED);
  EXPECT_EQ(session.receive_raw(datagram, from, 50), SNMP_CLASS_TL_FAILED);
  EXPECT_GE(Clock::now() - start, milliseconds(50));

  // One byte over the limit and exactly at it. The content is no SNMP message, which does not
  // matter because receive_raw hands over bytes without decoding them.
  const std::vector<unsigned char> big(MAX_SNMP_PACKET + 1, 0x30);
  const std::vector<unsigned char> fits(MAX_SNMP_PACKET, 0x30);
  ASSERT_EQ(peer.send_to(big.data(), static_cast<int>(big.size()), session.get_listen_address()),
            SNMP_CLASS_SUCCESS);
  ASSERT_EQ(peer.send_to(fits.data(), static_cast<int>(fits.size()), session.get_listen_address()),
            SNMP_CLASS_SUCCESS);
  // The oversized datagram is used up and its sender reported, but none of its bytes are
  // delivered. The next call must therefore return the second datagram whole.
  EXPECT_EQ(session.receive_raw(datagram, from, 1000), SNMP_ERROR_TOO_BIG);
  EXPECT_EQ(from, peer.local_address());
  EXPECT_TRUE(datagram.empty());
  EXPECT_EQ(session.receive_raw(datagram, from, 1000), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(datagram, fits);
}

// The buffer a caller passes in is kept for later datagrams and buffers come
// back filled again: each datagram must arrive alone, whatever the buffer it
// lands in held before, and a timeout leaves the caller's bytes alone.
TEST_F(SnmpSessionRaw, ReceivedBuffersAreReusedWithoutStaleBytes) {
  // Long and short sizes alternate, so a buffer that keeps its old length or tail gives a wrong
  // comparison on a shorter datagram.
  const std::size_t sizes[] = {200, 3, 120, 1, 480, 7};
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::vector<unsigned char>> sent;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      // Each datagram has a fill byte of its own: 0x41 to 0x46 in the first pass and 0x49 to 0x4E
      // in the second. Leftover bytes therefore always differ from the expected ones.
      sent.emplace_back(sizes[i], static_cast<unsigned char>(0x41 + i + 8 * pass));
      ASSERT_EQ(peer.send_to(sent.back().data(), static_cast<int>(sent.back().size()), session.get_listen_address()),
                SNMP_CLASS_SUCCESS);
    }
    // Reading starts only after all six are sent, so several datagrams can be waiting in the
    // session at once.
    for (const std::vector<unsigned char>& expected : sent) {
      ASSERT_EQ(session.receive_raw(datagram, from, 1000), SNMP_CLASS_SUCCESS);
      EXPECT_EQ(datagram, expected);
    }
  }
  EXPECT_EQ(session.receive_raw(datagram, from, 0), SNMP_CLASS_TL_FAILED);
  // The last datagram of the second pass had i = 5 and pass = 1, which makes 7 bytes of 0x4E, and
  // the failed receive must not have touched them.
  EXPECT_EQ(datagram, std::vector<unsigned char>(7, 0x41 + 5 + 8));
}


// ---- SNMPv3 against an in-process remote engine ----------------------------

const OctetStr kRemoteEngine = OctetStr::from_hex_string("80007e5d0472656d6f7465");

// A remote SNMPv3 agent with its own engine (boots 3, time 1000), built from
// the message pieces a real agent uses: it answers discovery probes with an
// unknownEngineID report, can answer the first authenticated request with an
// authenticated notInTimeWindow report carrying a new clock (boots 4), or
// with a report of its choice, and otherwise responds.
class RemoteV3Agent {
 public:
  RemoteV3Agent() {
    EXPECT_EQ(transport_.open(UdpAddress("127.0.0.1/0")), SNMP_CLASS_SUCCESS);
    // Started in the constructor body, when all members are initialised. An initialiser for
    // thread_ would let run() use the flags and the mutex declared after it too early.
    thread_ = std::thread([this] { run(); });
  }
  ~RemoteV3Agent() {
    stop_ = true;
    thread_.join();
  }

  UdpAddress address() const { return transport_.local_address(); }
  // Reports notInTimeWindow to the next authenticated request.
  void refuse_next_in_time() { out_of_time_ = true; }
  // Answers every authenticated request with a report of this counter.
  void report_instead(const char* counter_oid) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only the pointer is kept, so the text must live as long as the agent may use it. The setting
    // stays in force until another call replaces it.
    report_oid_ = counter_oid;
  }
  std::vector<V3MessageView> seen() {
    std::lock_guard<std::mutex> guard(mutex_);
    return seen_;
  }
  // The protocols and passwords must equal those SnmpSessionV3 registers for alice. The keys are
  // tied to kRemoteEngine, so a manager using another engine id produces messages that do not open
  // here.
  static const testing::PeerKeys& keys() {
    return testing::peer_keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128,
                              "alice-auth-pass", "alice-priv-pass", kRemoteEngine);
  }

 private:
  void run() {
    unsigned char buf[UdpTransport::kReceiveBufferSize];
    while (!stop_) {
      // Waits at most 20 ms so that the loop sees stop_ soon after the destructor sets it.
      if (transport_.wait_readable(Clock::now() + milliseconds(20)) != SNMP_CLASS_SUCCESS) continue;
      int n = 0;
      UdpAddress from;
      if (transport_.receive(buf, &n, from) != SNMP_CLASS_SUCCESS) continue;
      handle(testing::Bytes(buf, buf + n), from);
    }
  }

  // Parses the message, records it and sends one answer, preceded by a stray in the normal case. A
  // failed assertion returns early, so the manager then gets no reply and times out.
  void handle(const testing::Bytes& bytes, const UdpAddress& from) {
    testing::OpenedMessage opened;
    V3MessageView view;
    ASSERT_EQ(parse_v3_message(testing::span_of(bytes), view), SNMP_CLASS_SUCCESS);
    // An empty engine id marks a discovery probe. It is not protected with any key, so it is not
    // opened as alice's messages are.
    const bool probe = view.usm.engine_id.empty();
    if (!probe) {
      ASSERT_TRUE(testing::open_as_peer(bytes, keys(), opened));
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      seen_.push_back(probe ? view : opened.view);
    }
    testing::PeerMessage answer;
    // The answer repeats the request's msgID, by which the manager matches it, reports included.
    answer.msg_id = view.msg_id;
    answer.reportable = false;
    answer.engine_id = kRemoteEngine;
    // boots_ and time_ are used by the agent's thread alone once it runs, so they need no lock.
    // The clock does not advance by itself.
    answer.engine_boots = boots_;
    answer.engine_time = time_;
    answer.user_name = OctetStr(view.usm.user_name.data(), view.usm.user_name.size());
    answer.context_engine_id = kRemoteEngine;
    const char* report_oid = nullptr;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Copied under the lock, which is released before anything is encoded or sent.
      report_oid = report_oid_;
    }
    // The order of the cases matters: a probe is answered first and leaves the out-of-time flag
    // set, so the flag hits the authenticated request that follows. The fixed report comes after
    // both.
    if (probe) {
      answer.security_level = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
      answer.pdu.set_type(sNMP_PDU_REPORT);
      answer.pdu += Vb(Oid(oidUsmStatsUnknownEngineIDs), Counter32(1));
    } else if (out_of_time_.exchange(false)) {
      // The time falls from 1000 to 50 while the boots rise from 3 to 4, as after a restart. The
      // higher boot count is what makes the smaller time the newer clock.
      boots_ = 4;
      time_ = 50;
      answer.engine_boots = boots_;
      answer.engine_time = time_;
      // The report is authenticated because USM accepts a new clock only from an authenticated
      // message.
      answer.security_level = SNMP_SECURITY_LEVEL_AUTH_NOPRIV;
      answer.pdu.set_type(sNMP_PDU_REPORT);
      answer.pdu.set_request_id(opened.pdu.get_request_id());
      answer.pdu += Vb(Oid(oidUsmStatsNotInTimeWindows), Counter32(1));
    } else if (report_oid != nullptr) {
      answer.security_level = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
      answer.pdu.set_type(sNMP_PDU_REPORT);
      answer.pdu += Vb(Oid(report_oid), Counter32(1));
    } else {
      // A stray first: a response with another msgID, then the real one.
      testing::PeerMessage stray = answer;
      stray.msg_id = view.msg_id + 1;
      stray.security_level = SNMP_SECURITY_LEVEL_AUTH_PRIV;
      stray.pdu.set_type(sNMP_PDU_RESPONSE);
      // The request id is the right one and the keys are valid, so the msgID alone tells the stray
      // from the real response.
      stray.pdu.set_request_id(opened.pdu.get_request_id());
      stray.pdu += Vb(Oid("1.3.6.1.2.1.1.1.0"), OctetStr("stray"));
      send(testing::encode_as_peer(stray, keys()), from);
      answer.security_level = SNMP_SECURITY_LEVEL_AUTH_PRIV;
      answer.pdu.set_type(sNMP_PDU_RESPONSE);
      answer.pdu.set_request_id(opened.pdu.get_request_id());
      for (const Vb& vb : opened.pdu.vbs()) {
        answer.pdu += Vb(vb.get_oid(), OctetStr("remote value"));
      }
    }
    send(testing::encode_as_peer(answer, keys()), from);
  }

  void send(const testing::Bytes& bytes, const UdpAddress& to) {
    ASSERT_EQ(transport_.send_to(bytes.data(), static_cast<int>(bytes.size()), to),
              SNMP_CLASS_SUCCESS);
  }

  UdpTransport transport_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> out_of_time_{false};
  uint32_t boots_ = 3;
  uint32_t time_ = 1000;
  std::mutex mutex_;
  const char* report_oid_ = nullptr;
  std::vector<V3MessageView> seen_;
};

class SnmpSessionV3 : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = SNMPv3_MP_ERROR;
    // Each test starts with a fresh engine that knows nothing of the remote one. The session is
    // not given the engine; it was even constructed earlier, and finds it process-wide when it
    // sends.
    mp_ = std::make_unique<v3MP>(v3MP::make_engine_id("session-test"), 1, status);
    ASSERT_EQ(status, SNMPv3_MP_OK);
    // The user is registered by name and passwords without an engine id, so the keys for the
    // remote engine can only be made once its id is known.
    ASSERT_EQ(mp_->get_usm()->add_usm_user("alice", SNMP_AUTHPROTOCOL_HMACSHA,
                                           SNMP_PRIVPROTOCOL_AES128, "alice-auth-pass",
                                           "alice-priv-pass"),
              SNMPv3_USM_OK);
    ASSERT_EQ(session_status_, SNMP_CLASS_SUCCESS);
  }

  // No retries, so additional messages seen by the agent come from discovery or resynchronisation,
  // not from a timeout.
  UTarget alice() const {
    UTarget target(remote_.address(), "alice");
    target.set_version(version3);
    target.set_timeout(100);
    target.set_retry(0);
    return target;
  }
  static Pdu auth_priv_get() {
    Pdu pdu = probe_pdu();
    // The security level belongs to the PDU, while the target supplies the user and the version.
    pdu.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
    return pdu;
  }

  // Declared first and therefore destroyed last, after the session and the agent's thread are
  // gone.
  std::unique_ptr<v3MP> mp_;
  RemoteV3Agent remote_;
  int session_status_ = SNMP_CLASS_ERROR;
  Snmp session_{session_status_, UdpAddress("127.0.0.1/0")};
};

TEST_F(SnmpSessionV3, DiscoversTheEngineResynchronisesOnceAndRemembersIt) {
  remote_.refuse_next_in_time();
  Pdu pdu = auth_priv_get();
  ASSERT_EQ(session_.get(pdu, alice()), SNMP_CLASS_SUCCESS);
  ASSERT_EQ(pdu.get_vb_count(), 1);
  EXPECT_EQ(text_of(pdu[0]), "remote value");
  EXPECT_EQ(pdu.get_type(), sNMP_PDU_RESPONSE);

  // Probe, the request with the discovered clock, the retry with the clock
  // of the notInTimeWindow report under a new msgID.
  std::vector<V3MessageView> seen = remote_.seen();
  // The retry count is 0, yet three messages go out: neither the probe nor the resend after the
  // new clock is charged as a retry.
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_TRUE(seen[0].usm.engine_id.empty());
  EXPECT_EQ(seen[0].security_level(), SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
  EXPECT_EQ(seen[1].usm.engine_boots, 3U);
  // At least 1000, not exactly, because the manager adds the time passed since it learned the
  // clock.
  EXPECT_GE(seen[1].usm.engine_time, 1000U);
  EXPECT_EQ(seen[2].usm.engine_boots, 4U);
  EXPECT_GE(seen[2].usm.engine_time, 50U);
  // A value from 50 up to below 1000 shows that the time was taken from the report and not
  // continued from the old clock.
  EXPECT_LT(seen[2].usm.engine_time, 1000U);
  EXPECT_NE(seen[2].msg_id, seen[1].msg_id);
  EXPECT_EQ(seen[2].security_level(), SNMP_SECURITY_LEVEL_AUTH_PRIV);

  // The engine is known now: the next request goes straight to it.
  Pdu again = auth_priv_get();
  ASSERT_EQ(session_.get(again, alice()), SNMP_CLASS_SUCCESS);
  seen = remote_.seen();
  // One message more than before: no second probe and no new resynchronisation.
  ASSERT_EQ(seen.size(), 4U);
  EXPECT_FALSE(seen[3].usm.engine_id.empty());
}

TEST_F(SnmpSessionV3, ReportsInsteadOfAResponseGiveTheirStatus) {
  struct Case {
    const char* counter;
    int status;
  };
  // The first case includes the discovery, since probes are answered normally even with a report
  // set; the later ones use the engine already found. Each pass replaces the counter of the one
  // before.
  for (const Case c : {Case{oidUsmStatsWrongDigests, SNMPv3_USM_AUTHENTICATION_FAILURE},
                       Case{oidUsmStatsUnknownUserNames, SNMPv3_USM_UNKNOWN_SECURITY_NAME},
                       Case{oidUsmStatsUnsupportedSecLevels, SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL},
                       Case{oidUsmStatsDecryptionErrors, SNMPv3_USM_DECRYPTION_ERROR}}) {
    SCOPED_TRACE(c.counter);
    remote_.report_instead(c.counter);
    Pdu pdu = auth_priv_get();
    EXPECT_EQ(session_.get(pdu, alice()), c.status);
    // The report takes the place of the response in the caller's PDU, so the counter can be
    // examined along with the status.
    EXPECT_EQ(pdu.get_type(), sNMP_PDU_REPORT);
    ASSERT_EQ(pdu.get_vb_count(), 1);
    EXPECT_EQ(pdu[0].get_oid(), Oid(c.counter));
  }
}

TEST_F(SnmpSessionV3, NeedsTheProcessWideEngine) {
  // Destroys the engine while the session lives on, so sending has to cope with its absence.
  mp_.reset();
  Pdu pdu = auth_priv_get();
  EXPECT_EQ(session_.get(pdu, alice()), SNMPv3_MP_NOT_INITIALIZED);
  // The missing notify id is found before the missing engine. Once the id is set, the same call
  // gets as far as the engine check.
  EXPECT_EQ(session_.trap(pdu, alice()), SNMP_CLASS_INVALID_NOTIFYID);
  pdu.set_notify_id(Oid("1.3.6.1.4.1.32473.99.0.1"));
  EXPECT_EQ(session_.trap(pdu, alice()), SNMPv3_MP_NOT_INITIALIZED);
  // Not even a discovery probe left the session.
  EXPECT_TRUE(remote_.seen().empty());
}

TEST(SnmpReport, StatusNamesTheReportedCounter) {
  struct Case {
    const char* oid;
    int status;
  };
  // The OIDs are spelled out in numbers, so a wrong oidUsmStats constant cannot cancel itself out
  // as it could where both sides use the constant. The last entry is an ordinary MIB object, which
  // falls to the general error.
  for (const Case c : {Case{"1.3.6.1.6.3.15.1.1.5.0", SNMPv3_USM_AUTHENTICATION_FAILURE},
                       Case{"1.3.6.1.6.3.15.1.1.3.0", SNMPv3_USM_UNKNOWN_SECURITY_NAME},
                       Case{"1.3.6.1.6.3.15.1.1.1.0", SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL},
                       Case{"1.3.6.1.6.3.15.1.1.2.0", SNMPv3_USM_NOT_IN_TIME_WINDOW},
                       Case{"1.3.6.1.6.3.15.1.1.4.0", SNMPv3_USM_UNKNOWN_ENGINEID},
                       Case{"1.3.6.1.6.3.15.1.1.6.0", SNMPv3_USM_DECRYPTION_ERROR},
                       Case{"1.3.6.1.6.3.12.1.5.0", SNMPv3_MP_UNKNOWN_CONTEXT},
                       Case{"1.3.6.1.6.3.12.1.4.0", SNMPv3_MP_UNAVAILABLE_CONTEXT},
                       Case{"1.3.6.1.6.3.11.2.1.3.0", SNMPv3_MP_UNKNOWN_PDU_HANDLERS},
                       Case{"1.3.6.1.2.1.1.3.0", SNMPv3_MP_ERROR}}) {
    SCOPED_TRACE(c.oid);
    Pdu report;
    report.set_type(sNMP_PDU_REPORT);
    report += Vb(Oid(c.oid), Counter32(3));
    EXPECT_EQ(Snmp::status_of_report(report), c.status);
  }
  // A PDU without bindings names no counter and must give the general error too, without reading a
  // first binding.
  EXPECT_EQ(Snmp::status_of_report(Pdu()), SNMPv3_MP_ERROR);
}

}  // namespace
}  // namespace tessal
