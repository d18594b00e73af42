// SNMPv3 agent side with HMAC-SHA-96 and AES-128: decoding, authenticating
// and decrypting a 400-octet GET, and encoding, encrypting and
// authenticating its response from the cached request state.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tessal/snmp/log.h"
#include "tessal/snmp/message.h"
#include "tessal/snmp/v3mp.h"

namespace {

using namespace tessal;

constexpr size_t kRequestSize = 400;

// State shared by all three benchmarks: the message processor, one encoded request and the
// response PDU that answers it.
struct Agent {
  std::unique_ptr<v3MP> mp;
  std::vector<unsigned char> request;
  Pdu response;
  int32_t request_id = 0x5eed;
  int32_t msg_id = 0;
};

// The GET a manager would send: bindings added until the message has 400 octets.
std::vector<unsigned char> encode_get(const AuthPriv& ap, const OctetStr& engine, unsigned boots, unsigned time,
                                      const unsigned char* auth_key, const unsigned char* priv_key,
                                      int32_t request_id, int32_t msg_id, Pdu& pdu) {
  const OctetStr user("shaaes");
  V3OutgoingMessage m;
  m.msg_id = msg_id;
  m.msg_max_size = 1500;
  m.reportable = true;
  m.engine_id = {engine.data(), engine.len()};
  m.engine_boots = boots;
  m.engine_time = time;
  m.user_name = {user.data(), user.len()};
  m.auth = ap.get_auth(SNMP_AUTHPROTOCOL_HMACSHA);
  // The keys arrive as bare pointers, so the protocol objects supply the lengths: the hash length
  // for authentication, the minimum key length for privacy.
  m.auth_key = {auth_key, m.auth->get_hash_len()};
  m.priv = ap.get_priv(SNMP_PRIVPROTOCOL_AES128);
  m.priv_key = {priv_key, m.priv->get_min_key_len()};
  m.context_engine_id = m.engine_id;
  pdu.set_type(sNMP_PDU_GET);
  pdu.set_request_id(request_id);
  std::vector<unsigned char> out;
  // Encodes first, then either stops or adds one more binding and encodes again. The result is
  // therefore the first message of at least kRequestSize octets, not always exactly 400, and pdu
  // ends up with the same bindings as the returned bytes. The third binding added, for example, is
  // 1.3.6.1.2.1.2.2.1.2.3.
  for (unsigned i = 1;; ++i) {
    m.pdu = &pdu;
    if (encode_v3_message(m, 65535, out) != SNMP_CLASS_SUCCESS) std::abort();
    if (out.size() >= kRequestSize) break;
    pdu += Vb(Oid(("1.3.6.1.2.1.2.2.1.2." + std::to_string(i)).c_str()));
  }
  return out;
}

// The lambda runs once, on the first call, so key setup and encoding the request stay out of the
// timed loops. Any failure in the setup aborts the program.
Agent& agent() {
  static Agent a = [] {
    DefaultLog::log()->set_all_filters(0);
    Agent s;
    const OctetStr engine = v3MP::make_engine_id("tessal-bench");
    int status = 0;
    s.mp = std::make_unique<v3MP>(engine, 1, status);
    if (status != SNMPv3_MP_OK ||
        s.mp->get_usm()->add_usm_user("shaaes", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128,
                                      "bench-auth-pass", "bench-priv-pass") != SNMPv3_USM_OK)
      std::abort();
    // The request is built with the keys from the agent's own user record, the ones it is checked
    // against when decoded.
    UsmUserRecord user;
    if (!s.mp->get_usm()->get_user(1, user)) std::abort();
    unsigned boots = 0;
    unsigned time = 0;
    // USM compares a message's boots and time with the engine's clock, so the request carries the
    // agent's current values.
    s.mp->get_usm()->get_local_time(boots, time);
    Pdu get;
    s.msg_id = 1000;
    s.request = encode_get(*s.mp->get_usm()->get_auth_priv(), engine, boots, time, user.auth_key.data(),
                           user.priv_key.data(), s.request_id, s.msg_id, get);
    // Copying the GET keeps its request ID and bindings. Only the type changes, and each binding
    // gets a value.
    s.response = get;
    s.response.set_type(sNMP_PDU_RESPONSE);
    for (Vb& vb : s.response.vbs()) vb.set_value("eth0 interface");
    return s;
  }();
  return a;
}

// Decodes the stored request into the caller's pdu and returns the SNMP class code. The security
// details in info are dropped on return.
int decode(Agent& a, Pdu& pdu) {
  V3IncomingInfo info;
  return a.mp->prepare_data_elements(std::span<const uint8_t>(a.request.data(), a.request.size()),
                                     UdpAddress("127.0.0.1/40000"), pdu, info, nullptr);
}

void BM_DecodeAuthPrivGet(benchmark::State& state) {
  Agent& a = agent();
  for (auto _ : state) {
    Pdu pdu;
    if (decode(a, pdu) != SNMP_CLASS_SUCCESS) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(pdu);
    // Forget the request, so the same bytes are not a doubled message.
    (void)a.mp->delete_from_cache(pdu.get_state_reference());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.request.size()));
  state.counters["message_octets"] = static_cast<double>(a.request.size());
}
BENCHMARK(BM_DecodeAuthPrivGet);

void BM_EncodeAuthPrivResponse(benchmark::State& state) {
  Agent& a = agent();
  size_t octets = 0;
  for (auto _ : state) {
    // The request is decoded anew for each response with the clock stopped, so the time covers
    // building and encoding the message. What gets encoded is the prepared a.response, not the pdu
    // decoded here.
    state.PauseTiming();
    Pdu pdu;
    if (decode(a, pdu) != SNMP_CLASS_SUCCESS) state.SkipWithError("decoding failed");
    state.ResumeTiming();
    SnmpMessage message;
    if (message.loadv3(a.response, a.mp->get_local_engine_id(), "shaaes", SNMP_SECURITY_MODEL_USM, version3) !=
        SNMP_CLASS_SUCCESS)
      state.SkipWithError("encoding failed");
    octets = static_cast<size_t>(message.len());
    benchmark::DoNotOptimize(message);
  }
  // The length of the last message stands for all of them, as every iteration encodes the same
  // response.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * octets));
  state.counters["message_octets"] = static_cast<double>(octets);
}
BENCHMARK(BM_EncodeAuthPrivResponse);

// Both, as the agent does them for one request (no pause in the loop).
void BM_AuthPrivGetRoundTrip(benchmark::State& state) {
  Agent& a = agent();
  for (auto _ : state) {
    // Both objects are created and destroyed inside the timed loop, so their construction and
    // cleanup count towards the round trip.
    Pdu pdu;
    if (decode(a, pdu) != SNMP_CLASS_SUCCESS) state.SkipWithError("decoding failed");
    SnmpMessage message;
    if (message.loadv3(a.response, a.mp->get_local_engine_id(), "shaaes", SNMP_SECURITY_MODEL_USM, version3) !=
        SNMP_CLASS_SUCCESS)
      state.SkipWithError("encoding failed");
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(BM_AuthPrivGetRoundTrip);

}  // namespace

BENCHMARK_MAIN();
