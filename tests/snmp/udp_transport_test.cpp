#include "tessal/snmp/udp_transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "tessal/snmp/snmp_dispatcher.h"

namespace tessal {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

UdpTransport open_on(const char* address) {
  UdpTransport transport;
  EXPECT_EQ(transport.open(UdpAddress(address)), SNMP_CLASS_SUCCESS) << address;
  return transport;
}

// Receives one datagram, waiting at most a second for it.
int receive_within_a_second(const UdpTransport& transport, std::vector<unsigned char>& bytes,
                            UdpAddress& from) {
  const int ready = transport.wait_readable(Clock::now() + milliseconds(1000));
  if (ready != SNMP_CLASS_SUCCESS) return ready;
  unsigned char buf[UdpTransport::kReceiveBufferSize];
  int n = 0;
  const int status = transport.receive(buf, &n, from);
  if (status == SNMP_CLASS_SUCCESS) bytes.assign(buf, buf + n);
  return status;
}

TEST(UdpTransport, BindsLoopbackOnAnEphemeralPortAndExchangesDatagrams) {
  for (const char* local : {"127.0.0.1/0", "[::1]/0"}) {
    SCOPED_TRACE(local);
    UdpTransport a = open_on(local);
    UdpTransport b = open_on(local);
    ASSERT_TRUE(a.is_open());
    EXPECT_GE(a.fd(), 0);
    EXPECT_NE(a.local_address().get_port(), 0);
    EXPECT_EQ(IpAddress(a.local_address()), IpAddress(UdpAddress(local)));

    const std::vector<unsigned char> payload{0x30, 0x03, 0x02, 0x01, 0x07};
    ASSERT_EQ(a.send_to(payload.data(), static_cast<int>(payload.size()), b.local_address()),
              SNMP_CLASS_SUCCESS);
    std::vector<unsigned char> got;
    UdpAddress from;
    ASSERT_EQ(receive_within_a_second(b, got, from), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(got, payload);
    EXPECT_EQ(from, a.local_address());
  }
}

TEST(UdpTransport, ReportsAPortInUse) {
  UdpTransport first = open_on("127.0.0.1/0");
  UdpTransport second;
  EXPECT_EQ(second.open(first.local_address()), SNMP_CLASS_TL_IN_USE);
  EXPECT_FALSE(second.is_open());
  EXPECT_EQ(second.fd(), -1);
}

TEST(UdpTransport, RefusesAddressesItCannotUse) {
  UdpTransport transport;
  EXPECT_EQ(transport.open(UdpAddress()), SNMP_CLASS_INVALID_ADDRESS);
  // TEST-NET-1 is not an address of this host.
  EXPECT_EQ(transport.open(UdpAddress("192.0.2.1/0")), SNMP_CLASS_TL_UNSUPPORTED);

  UdpTransport v4 = open_on("127.0.0.1/0");
  const unsigned char byte = 0x30;
  EXPECT_FALSE(v4.can_reach(UdpAddress("[::1]/161")));
  EXPECT_EQ(v4.send_to(&byte, 1, UdpAddress("[::1]/161")), SNMP_CLASS_TL_UNSUPPORTED);
  EXPECT_EQ(v4.send_to(&byte, 1, UdpAddress("127.0.0.1/0")), SNMP_CLASS_INVALID_ADDRESS);
  EXPECT_EQ(v4.send_to(&byte, 0, UdpAddress("127.0.0.1/161")), SNMP_CLASS_TL_FAILED);

  // A specific IPv6 address serves IPv6 peers only.
  UdpTransport v6 = open_on("[::1]/0");
  EXPECT_TRUE(v6.can_reach(UdpAddress("[::1]/161")));
  EXPECT_FALSE(v6.can_reach(UdpAddress("127.0.0.1/161")));
}

TEST(UdpTransport, WaitEndsAtTheDeadlineAndReceiveDoesNotBlock) {
  UdpTransport transport = open_on("127.0.0.1/0");
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(transport.wait_readable(start + milliseconds(60)), SNMP_CLASS_TIMEOUT);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, milliseconds(60));
  EXPECT_LT(waited, milliseconds(1000));

  unsigned char buf[UdpTransport::kReceiveBufferSize];
  int n = 0;
  UdpAddress from;
  EXPECT_EQ(transport.receive(buf, &n, from), UdpTransport::kWouldBlock);
  // A deadline already passed still looks once, without waiting.
  EXPECT_EQ(transport.wait_readable(start), SNMP_CLASS_TIMEOUT);
}

TEST(UdpTransport, DropsDatagramsAboveTheMaximumSize) {
  UdpTransport sender = open_on("127.0.0.1/0");
  UdpTransport receiver = open_on("127.0.0.1/0");
  struct Case {
    int size;
    int status;
  };
  for (const Case c : {Case{MAX_SNMP_PACKET - 1, SNMP_CLASS_SUCCESS},
                       Case{MAX_SNMP_PACKET, SNMP_CLASS_SUCCESS},
                       Case{MAX_SNMP_PACKET + 1, SNMP_ERROR_TOO_BIG},
                       Case{MAX_SNMP_PACKET + 500, SNMP_ERROR_TOO_BIG}}) {
    SCOPED_TRACE(c.size);
    const std::vector<unsigned char> payload(static_cast<size_t>(c.size), 0x5A);
    ASSERT_EQ(sender.send_to(payload.data(), c.size, receiver.local_address()),
              SNMP_CLASS_SUCCESS);
    std::vector<unsigned char> got;
    UdpAddress from;
    EXPECT_EQ(receive_within_a_second(receiver, got, from), c.status);
    EXPECT_EQ(from, sender.local_address());
    if (c.status == SNMP_CLASS_SUCCESS) {
      EXPECT_EQ(got, payload);
    }
  }
  // Nothing of the oversized datagrams is left behind.
  unsigned char buf[UdpTransport::kReceiveBufferSize];
  int n = 0;
  UdpAddress from;
  EXPECT_EQ(receiver.receive(buf, &n, from), UdpTransport::kWouldBlock);
}

// One call reads what is pending, in order, each datagram with its own sender
// and status; what did not fit in the slots stays for the next call.
TEST(UdpTransport, BatchReceiveReadsPendingDatagramsInOrderWithTheirSenders) {
  UdpTransport first = open_on("127.0.0.1/0");
  UdpTransport second = open_on("127.0.0.1/0");
  UdpTransport receiver = open_on("127.0.0.1/0");
  struct Sent {
    const UdpTransport* from;
    int size;
    int status;
  };
  const Sent sent[] = {{&first, 3, SNMP_CLASS_SUCCESS},
                       {&second, MAX_SNMP_PACKET, SNMP_CLASS_SUCCESS},
                       {&first, MAX_SNMP_PACKET + 1, SNMP_ERROR_TOO_BIG},
                       {&second, 0, SNMP_CLASS_TL_FAILED},
                       {&first, 17, SNMP_CLASS_SUCCESS}};
  constexpr int kSent = 5;
  for (int i = 0; i < kSent; ++i) {
    const std::vector<unsigned char> payload(static_cast<size_t>(sent[i].size), static_cast<unsigned char>(i + 1));
    if (sent[i].size == 0) {
      // send_to() refuses to send nothing; a peer can.
      sockaddr_storage to{};
      const unsigned to_len = receiver.local_address().to_sockaddr(to);
      ASSERT_EQ(::sendto(sent[i].from->fd(), "", 0, 0, reinterpret_cast<const sockaddr*>(&to), to_len), 0);
      continue;
    }
    ASSERT_EQ(sent[i].from->send_to(payload.data(), sent[i].size, receiver.local_address()), SNMP_CLASS_SUCCESS);
  }
  ASSERT_EQ(receiver.wait_readable(Clock::now() + milliseconds(1000)), SNMP_CLASS_SUCCESS);
  std::vector<std::vector<unsigned char>> buffers(kSent, std::vector<unsigned char>(UdpTransport::kReceiveBufferSize));
  UdpTransport::BatchSlot slots[kSent];
  for (int i = 0; i < kSent; ++i) slots[i].buf = buffers[static_cast<size_t>(i)].data();

  // Three slots first, then the rest: loopback delivers all five at once.
  int got = receiver.receive_batch(slots, 3);
  ASSERT_EQ(got, 3);
  got += receiver.receive_batch(slots + 3, kSent - 3);
  ASSERT_EQ(got, kSent);
  for (int i = 0; i < kSent; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slots[i].status, sent[i].status);
    EXPECT_EQ(slots[i].from, sent[i].from->local_address());
    if (sent[i].status != SNMP_CLASS_SUCCESS) continue;
    ASSERT_EQ(slots[i].len, sent[i].size);
    EXPECT_EQ(std::vector<unsigned char>(slots[i].buf, slots[i].buf + slots[i].len),
              std::vector<unsigned char>(static_cast<size_t>(sent[i].size), static_cast<unsigned char>(i + 1)));
  }
  EXPECT_EQ(receiver.receive_batch(slots, kSent), 0) << "nothing left, and the call did not block";
}

// Reads whatever `receiver` holds now (each datagram's bytes, of any size), without waiting.
std::vector<std::vector<unsigned char>> drain(const UdpTransport& receiver) {
  std::vector<std::vector<unsigned char>> got;
  std::vector<unsigned char> buf(65536);
  for (;;) {
    const ssize_t n = ::recv(receiver.fd(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) return got;
    got.emplace_back(buf.begin(), buf.begin() + n);
  }
}

// Reads datagrams until `count` arrived or a second passed.
std::vector<std::vector<unsigned char>> receive_count(const UdpTransport& receiver, std::size_t count) {
  std::vector<std::vector<unsigned char>> got;
  const auto deadline = Clock::now() + milliseconds(1000);
  while (got.size() < count && receiver.wait_readable(deadline) == SNMP_CLASS_SUCCESS) {
    for (auto& d : drain(receiver)) got.push_back(std::move(d));
  }
  return got;
}

std::vector<unsigned char> numbered(int n, int size = 2) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size), 0xAA);
  bytes[0] = static_cast<unsigned char>(n / 256);
  bytes[1] = static_cast<unsigned char>(n % 256);
  return bytes;
}

// Datagrams queued under SendBatching stay on the thread until the queue is
// sent, then arrive complete and in the order they were sent, whatever ends
// the batch: the scope, a full queue, a send through another transport, an
// oversized datagram (sent at once, after what was queued).
TEST(UdpTransport, BatchedSendsLeaveTogetherInOrder) {
  struct Case {
    const char* name;
    int queued;         // datagrams sent through `a` under SendBatching
    int oversized_at;   // index of the one above MAX_SNMP_PACKET, -1 for none
    bool then_other;    // one more through `b`, which sends a's queue first
  };
  const Case cases[] = {
      {"a few, sent when the scope ends", 5, -1, false},
      {"more than a batch holds", 2 * UdpTransport::kMaxBatch + 3, -1, false},
      {"an oversized one in between", 6, 3, false},
      {"a send through another transport", 4, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpTransport a = open_on("127.0.0.1/0");
    UdpTransport b = open_on("127.0.0.1/0");
    UdpTransport receiver = open_on("127.0.0.1/0");
    std::vector<std::vector<unsigned char>> expected;
    {
      const UdpTransport::SendBatching batching;
      for (int i = 0; i < c.queued; ++i) {
        expected.push_back(numbered(i, i == c.oversized_at ? MAX_SNMP_PACKET + 100 : 2 + i % 7));
        ASSERT_EQ(a.send_to(expected.back().data(), static_cast<int>(expected.back().size()),
                            receiver.local_address()),
                  SNMP_CLASS_SUCCESS);
      }
      if (c.queued <= UdpTransport::kMaxBatch && c.oversized_at < 0) {
        EXPECT_TRUE(UdpTransport::has_batched_sends());
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_TRUE(drain(receiver).empty()) << "sent before the batch ended";
      }
      if (c.then_other) {
        expected.push_back(numbered(1000));
        ASSERT_EQ(b.send_to(expected.back().data(), 2, receiver.local_address()), SNMP_CLASS_SUCCESS);
        const auto first = receive_count(receiver, static_cast<std::size_t>(c.queued));
        ASSERT_EQ(first.size(), static_cast<std::size_t>(c.queued));
        EXPECT_EQ(first, std::vector<std::vector<unsigned char>>(expected.begin(), expected.begin() + c.queued));
        expected.erase(expected.begin(), expected.begin() + c.queued);
      }
    }
    EXPECT_FALSE(UdpTransport::has_batched_sends());
    const auto got = receive_count(receiver, expected.size());
    EXPECT_EQ(got, expected);
    std::this_thread::sleep_for(milliseconds(5));
    EXPECT_TRUE(drain(receiver).empty()) << "a datagram was sent twice";
  }
}

// Without SendBatching a send leaves at once; a transport closed with
// datagrams queued for it sends them first (a session opened for one
// notification and closed at once must not lose it).
TEST(UdpTransport, SendsWithoutABatchLeaveAtOnceAndClosingSendsTheQueue) {
  UdpTransport receiver = open_on("127.0.0.1/0");
  UdpTransport a = open_on("127.0.0.1/0");
  const auto one = numbered(1);
  ASSERT_EQ(a.send_to(one.data(), 2, receiver.local_address()), SNMP_CLASS_SUCCESS);
  EXPECT_FALSE(UdpTransport::has_batched_sends());
  EXPECT_EQ(receive_count(receiver, 1), std::vector<std::vector<unsigned char>>{one});
  {
    const UdpTransport::SendBatching batching;
    ASSERT_EQ(a.send_to(one.data(), 2, receiver.local_address()), SNMP_CLASS_SUCCESS);
    const auto two = numbered(2);
    ASSERT_EQ(a.send_to(two.data(), 2, receiver.local_address()), SNMP_CLASS_SUCCESS);
    EXPECT_TRUE(UdpTransport::has_batched_sends());
    a.close();
    EXPECT_FALSE(UdpTransport::has_batched_sends());
    EXPECT_EQ(receive_count(receiver, 2), (std::vector<std::vector<unsigned char>>{one, two}));
  }
}

// ---- Reply keys and the dispatcher -----------------------------------------

using Bytes = std::vector<unsigned char>;

// Appends octet by octet (g++ 12 at -O3 misreads range inserts into small
// vectors as out-of-bounds copies).
void append(Bytes& out, const Bytes& more) {
  for (const unsigned char octet : more) out.push_back(octet);
}

Bytes int32_octets(int32_t value) {
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
  return out;
}

// A constructed element: tag, short length, content.
Bytes element(uint8_t tag, const Bytes& content) {
  Bytes out{tag, static_cast<unsigned char>(content.size())};
  append(out, content);
  return out;
}

// { version, "public", [pdu_tag] { request-id, 0, 0, {} } }
Bytes community_message(uint8_t version, uint8_t pdu_tag, int32_t id) {
  Bytes pdu = element(0x02, int32_octets(id));
  append(pdu, {0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x00});
  Bytes body{0x02, 0x01, version};
  append(body, element(0x04, {'p', 'u', 'b', 'l', 'i', 'c'}));
  append(body, element(pdu_tag, pdu));
  return element(0x30, body);
}

// An SNMPv3 message header { 3, { msgID, 1500, flags, 3 }, ... } with an
// empty security parameter string and a short plaintext scoped PDU.
Bytes v3_message(int32_t msg_id, uint8_t flags) {
  Bytes global = element(0x02, int32_octets(msg_id));
  append(global, {0x02, 0x02, 0x05, 0xDC, 0x04, 0x01, flags, 0x02, 0x01, 0x03});
  Bytes body{0x02, 0x01, 0x03};
  append(body, element(0x30, global));
  append(body, {0x04, 0x00, 0x30, 0x04, 0x04, 0x00, 0x04, 0x00});
  return element(0x30, body);
}

TEST(ReplyKey, IsReadFromRepliesOnly) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool is_reply;
    ReplyKey key;
  };
  const std::vector<Case> cases{
      {"v2c response", community_message(1, sNMP_PDU_RESPONSE, 0x01020304), true, {false, 0x01020304}},
      {"v1 response", community_message(0, sNMP_PDU_RESPONSE, 77), true, {false, 77}},
      {"v2c get", community_message(1, sNMP_PDU_GET, 77), false, {}},
      {"v2c trap", community_message(1, sNMP_PDU_TRAP, 77), false, {}},
      {"unknown version", community_message(2, sNMP_PDU_RESPONSE, 77), false, {}},
      {"v3 reply (authPriv)", v3_message(4242, 0x03), true, {true, 4242}},
      {"v3 request (reportable)", v3_message(4242, 0x07), false, {}},
      {"garbage", {0x30, 0x80, 0x00}, false, {}},
      {"empty", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplyKey key;
    EXPECT_EQ(peek_reply_key(c.bytes.data(), static_cast<int>(c.bytes.size()), key), c.is_reply);
    if (c.is_reply) {
      EXPECT_EQ(key, c.key);
    }
  }
  // Truncating a reply anywhere makes it unreadable.
  const std::vector<unsigned char> reply = community_message(1, sNMP_PDU_RESPONSE, 9);
  for (size_t n = 0; n < reply.size(); ++n) {
    ReplyKey key;
    EXPECT_FALSE(peek_reply_key(reply.data(), static_cast<int>(n), key)) << n;
  }
}

TEST(DatagramDispatcher, HandsRepliesToTheirWaitersAndTheRestToTheListener) {
  UdpTransport peer = open_on("127.0.0.1/0");
  UdpTransport session = open_on("127.0.0.1/0");
  DatagramDispatcher dispatcher(session);
  auto send = [&](const std::vector<unsigned char>& bytes) {
    ASSERT_EQ(peer.send_to(bytes.data(), static_cast<int>(bytes.size()), session.local_address()),
              SNMP_CLASS_SUCCESS);
  };

  DatagramDispatcher::Waiter first(dispatcher);
  DatagramDispatcher::Waiter second(dispatcher);
  first.expect(ReplyKey{false, 1});
  second.expect(ReplyKey{false, 2});
  second.expect(ReplyKey{true, 2});

  // Out of order, with a request for the listener between the replies.
  send(community_message(1, sNMP_PDU_RESPONSE, 2));
  send(community_message(1, sNMP_PDU_GET, 1));
  send(v3_message(2, 0x00));
  send(community_message(1, sNMP_PDU_RESPONSE, 1));

  const Clock::time_point deadline = Clock::now() + milliseconds(2000);
  Datagram got;
  ASSERT_TRUE(first.next(got, deadline));
  EXPECT_EQ(got.bytes, community_message(1, sNMP_PDU_RESPONSE, 1));
  ASSERT_TRUE(second.next(got, deadline));
  EXPECT_EQ(got.bytes, community_message(1, sNMP_PDU_RESPONSE, 2));
  ASSERT_TRUE(second.next(got, deadline));
  EXPECT_EQ(got.bytes, v3_message(2, 0x00));

  // The GET arrived before anyone listened, so it was a stray and dropped;
  // once listening, requests are kept for the listener.
  EXPECT_EQ(dispatcher.next_unclaimed(got, Clock::now() + milliseconds(50)), SNMP_CLASS_TL_FAILED);
  send(community_message(1, sNMP_PDU_GET, 3));
  ASSERT_EQ(dispatcher.next_unclaimed(got, deadline), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(got.bytes, community_message(1, sNMP_PDU_GET, 3));
  EXPECT_EQ(got.from, peer.local_address());

  // After the waiter is gone its late replies are strays.
  first.forget_keys();
  send(community_message(1, sNMP_PDU_RESPONSE, 1));
  EXPECT_FALSE(first.next(got, Clock::now() + milliseconds(100)));
}

TEST(DatagramDispatcher, AnotherThreadReadsForAWaiter) {
  UdpTransport peer = open_on("127.0.0.1/0");
  UdpTransport session = open_on("127.0.0.1/0");
  DatagramDispatcher dispatcher(session);
  DatagramDispatcher::Waiter waiter(dispatcher);
  waiter.expect(ReplyKey{false, 5});

  // A listener blocked in its own wait reads the socket; the reply must still
  // reach the waiter, and the listener gets the request that follows.
  Datagram for_listener;
  int listener_status = SNMP_CLASS_ERROR;
  std::thread listener([&] {
    listener_status = dispatcher.next_unclaimed(for_listener, Clock::now() + milliseconds(5000));
  });
  std::this_thread::sleep_for(milliseconds(50));
  const auto reply = community_message(1, sNMP_PDU_RESPONSE, 5);
  const auto request = community_message(1, sNMP_PDU_GET, 6);
  ASSERT_EQ(peer.send_to(reply.data(), static_cast<int>(reply.size()), session.local_address()),
            SNMP_CLASS_SUCCESS);
  Datagram got;
  EXPECT_TRUE(waiter.next(got, Clock::now() + milliseconds(2000)));
  EXPECT_EQ(got.bytes, reply);
  ASSERT_EQ(peer.send_to(request.data(), static_cast<int>(request.size()), session.local_address()),
            SNMP_CLASS_SUCCESS);
  listener.join();
  EXPECT_EQ(listener_status, SNMP_CLASS_SUCCESS);
  EXPECT_EQ(for_listener.bytes, request);
}

// A thread waiting for its reply reads the socket while a listener waits on it
// too: whichever of them reads the request, the listener gets it at once (not
// at the end of its wait), and the waiter still gets its reply. Repeated, so
// that both take the request first in some rounds.
TEST(DatagramDispatcher, RequestsReadForAWaiterReachAListenerWaitingOnTheSocket) {
  UdpTransport peer = open_on("127.0.0.1/0");
  UdpTransport session = open_on("127.0.0.1/0");
  DatagramDispatcher dispatcher(session);
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    DatagramDispatcher::Waiter waiter(dispatcher);
    waiter.expect(ReplyKey{false, 1000 + round});
    Datagram reply;
    bool replied = false;
    std::thread waiting([&] { replied = waiter.next(reply, Clock::now() + milliseconds(3000)); });
    std::this_thread::sleep_for(milliseconds(5));  // the waiter reads first
    const auto request = community_message(1, sNMP_PDU_GET, round);
    Datagram got;
    int status = SNMP_CLASS_ERROR;
    Clock::duration took{};
    std::thread listening([&] {
      const auto start = Clock::now();
      status = dispatcher.next_unclaimed(got, start + milliseconds(5000));
      took = Clock::now() - start;
    });
    std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(peer.send_to(request.data(), static_cast<int>(request.size()), session.local_address()),
              SNMP_CLASS_SUCCESS);
    listening.join();
    const auto response = community_message(1, sNMP_PDU_RESPONSE, 1000 + round);
    ASSERT_EQ(peer.send_to(response.data(), static_cast<int>(response.size()), session.local_address()),
              SNMP_CLASS_SUCCESS);
    waiting.join();
    EXPECT_EQ(status, SNMP_CLASS_SUCCESS);
    EXPECT_EQ(got.bytes, request);
    EXPECT_LT(took, milliseconds(1000)) << "the listener was left waiting with the request queued";
    EXPECT_TRUE(replied);
    EXPECT_EQ(reply.bytes, response);
  }
}

// Receiving threads that share one socket: each datagram goes to exactly
// one of them, one at a time and in a burst; while the one that read a burst
// is busy with its first datagram, the others are woken for the rest.
TEST(DatagramDispatcher, ListenersSharingTheSocketEachTakeDatagramsOnce) {
  constexpr int kListeners = 4;
  constexpr int kOneByOne = 100;
  constexpr int kBurst = 40;
  constexpr auto kWorkPerBurstDatagram = milliseconds(20);
  constexpr int kTotal = kOneByOne + kBurst;
  UdpTransport peer = open_on("127.0.0.1/0");
  UdpTransport session = open_on("127.0.0.1/0");
  DatagramDispatcher dispatcher(session);

  std::atomic<int> taken{0};
  std::vector<std::atomic<int>> seen(kTotal);
  std::vector<std::atomic<bool>> took_burst(kListeners);
  std::atomic<bool> stop{false};
  std::vector<std::thread> listeners;
  for (int i = 0; i < kListeners; ++i) {
    listeners.emplace_back([&, i] {
      while (!stop.load()) {
        Datagram d;
        // Longer than wait_taken: a datagram no one is woken for fails the test.
        if (dispatcher.next_unclaimed(d, Clock::now() + milliseconds(3000)) != SNMP_CLASS_SUCCESS) continue;
        const int n = d.bytes.size() == 2 ? d.bytes[0] * 256 + d.bytes[1] : -1;
        if (n >= 0 && n < kTotal) ++seen[static_cast<std::size_t>(n)];
        ++taken;
        if (n >= kOneByOne) {
          took_burst[static_cast<std::size_t>(i)] = true;
          std::this_thread::sleep_for(kWorkPerBurstDatagram);
        }
      }
    });
  }
  const auto send = [&](int n) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(n / 256), static_cast<unsigned char>(n % 256)};
    return peer.send_to(bytes, 2, session.local_address()) == SNMP_CLASS_SUCCESS;
  };
  const auto wait_taken = [&](int n) {
    const auto deadline = Clock::now() + milliseconds(2000);
    while (taken.load() < n && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    return taken.load() >= n;
  };
  bool all_sent = true;
  for (int n = 0; n < kOneByOne && all_sent; ++n) {
    all_sent = send(n) && wait_taken(n + 1);
  }
  // A burst small enough for the socket buffer.
  for (int n = kOneByOne; n < kTotal && all_sent; ++n) all_sent = send(n);
  const bool all_taken = all_sent && wait_taken(kTotal);
  const int taken_total = taken.load();
  stop.store(true);
  // One-octet datagrams end the listeners' waits.
  const unsigned char wake = 0;
  for (int i = 0; i < kListeners; ++i) (void)peer.send_to(&wake, 1, session.local_address());
  for (std::thread& t : listeners) t.join();
  EXPECT_TRUE(all_sent);
  EXPECT_TRUE(all_taken) << "taken " << taken_total << " of " << kTotal;
  EXPECT_EQ(taken_total, kTotal);
  for (int n = 0; n < kTotal; ++n) EXPECT_EQ(seen[static_cast<std::size_t>(n)].load(), 1) << "datagram " << n;
  int burst_takers = 0;
  for (const auto& t : took_burst) burst_takers += t.load() ? 1 : 0;
  EXPECT_GT(burst_takers, 1);
}

// A listener that answers under SendBatching and then waits for the next
// request: its answer leaves before it waits, not with the next answer.
// Answers to requests that arrived together still all arrive.
TEST(DatagramDispatcher, AListenerSendsItsQueuedAnswersBeforeItWaits) {
  UdpTransport peer = open_on("127.0.0.1/0");
  UdpTransport session = open_on("127.0.0.1/0");
  DatagramDispatcher dispatcher(session);
  constexpr int kBurst = 10;
  std::atomic<bool> stop{false};
  std::thread listening([&] {
    const UdpTransport::SendBatching batching;
    while (!stop.load()) {
      Datagram d;
      if (dispatcher.next_unclaimed(d, Clock::now() + milliseconds(5000)) != SNMP_CLASS_SUCCESS) continue;
      // The answer: the request sent back.
      (void)session.send_to(d.bytes.data(), static_cast<int>(d.bytes.size()), d.from);
    }
  });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto request = numbered(round);
    ASSERT_EQ(peer.send_to(request.data(), 2, session.local_address()), SNMP_CLASS_SUCCESS);
    const auto start = Clock::now();
    EXPECT_EQ(receive_count(peer, 1), std::vector<std::vector<unsigned char>>{request});
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
  }
  std::vector<std::vector<unsigned char>> burst;
  for (int n = 0; n < kBurst; ++n) {
    burst.push_back(numbered(100 + n));
    ASSERT_EQ(peer.send_to(burst.back().data(), 2, session.local_address()), SNMP_CLASS_SUCCESS);
  }
  EXPECT_EQ(receive_count(peer, kBurst), burst);
  stop.store(true);
  const unsigned char wake = 0;
  (void)peer.send_to(&wake, 1, session.local_address());
  listening.join();
}

}  // namespace
}  // namespace tessal
