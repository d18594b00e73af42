// USM cryptography costs: password to key per authentication protocol, and
// the per-message work of an authPriv exchange (HMAC-SHA-96 + AES-128) on a
// 500-octet message in both directions.
#include <benchmark/benchmark.h>

#include <vector>

#include "tessal/snmp/auth_priv.h"
#include "tessal/snmp/constants.h"

namespace {

using tessal::AuthPriv;

// The static is built on the first call and then shared by every benchmark. The callers look up
// their protocol before the timed loop, so building it is never part of a measurement.
const AuthPriv& registry() {
  static const AuthPriv instance;
  return instance;
}

// The argument is a protocol number. The pointer looked up for it is used unchecked, so every
// number in the registered range must have an entry in the registry.
void BM_PasswordToKey(benchmark::State& state) {
  const tessal::Auth* auth = registry().get_auth(static_cast<int>(state.range(0)));
  // The array holds 11 bytes with its terminating NUL; the call passes 10, the characters alone.
  const unsigned char password[] = "maplesyrup";
  unsigned char key[AuthPriv::kMaxKeyLength];
  state.SetLabel(auth->get_protocol_name());
  for (auto _ : state) {
    // Passed by address, so it is set back to the full buffer size on each pass and no length left
    // by one call reaches the next.
    unsigned key_len = sizeof key;
    benchmark::DoNotOptimize(auth->password_to_key(password, 10, key, &key_len));
    benchmark::ClobberMemory();
  }
}
// DenseRange includes both ends and steps by one, giving one run per protocol number.
BENCHMARK(BM_PasswordToKey)->DenseRange(tessal::SNMP_AUTHPROTOCOL_HMACMD5,
                                        tessal::SNMP_AUTHPROTOCOL_HMAC384SHA512)
    ->Unit(benchmark::kMillisecond);

// MAC of a 500-octet outgoing message, per authentication protocol.
void BM_AuthOutMsg500(benchmark::State& state) {
  const tessal::Auth* auth = registry().get_auth(static_cast<int>(state.range(0)));
  // Sized from the protocol's own hash length, since one body serves all of them.
  std::vector<unsigned char> key(auth->get_hash_len(), 0x5A);
  std::vector<unsigned char> message(500, 0x30);
  state.SetLabel(auth->get_protocol_name());
  for (auto _ : state) {
    benchmark::DoNotOptimize(auth->auth_out_msg(key.data(), message.data(), 500, 60));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 500);
}
BENCHMARK(BM_AuthOutMsg500)->DenseRange(tessal::SNMP_AUTHPROTOCOL_HMACMD5,
                                        tessal::SNMP_AUTHPROTOCOL_HMAC384SHA512);

// Encryption of a 400-octet scoped PDU, per privacy protocol.
void BM_Encrypt400(benchmark::State& state) {
  const tessal::Priv* priv = registry().get_priv(static_cast<int>(state.range(0)));
  std::vector<unsigned char> key(priv->get_min_key_len(), 0xA5);
  std::vector<unsigned char> plain(400, 0x30);
  // 400 octets are exactly 50 blocks of 8; the 8 extra leave room for one block of padding.
  std::vector<unsigned char> out(408);
  unsigned char salt[8];
  state.SetLabel(priv->get_protocol_name());
  for (auto _ : state) {
    unsigned out_len = static_cast<unsigned>(out.size());
    benchmark::DoNotOptimize(priv->encrypt(key.data(), static_cast<unsigned>(key.size()),
                                           plain.data(), 400, out.data(), &out_len, salt, 1, 2));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 400);
}
BENCHMARK(BM_Encrypt400)->DenseRange(tessal::SNMP_PRIVPROTOCOL_DES,
                                     tessal::SNMP_PRIVPROTOCOL_AES256_REEDER);

// A 500-octet message: the scoped PDU is encrypted into it and the MAC
// field sits near the start, as in a real SNMPv3 message.
struct Exchange {
  static constexpr unsigned kMessageLength = 500;
  static constexpr unsigned kScopedPduOffset = 100;
  // A 12-octet MAC here covers octets 60 to 71, below kScopedPduOffset, so writing the ciphertext
  // at 100 to 499 never touches it.
  static constexpr unsigned kMacPosition = 60;
  const tessal::Auth* auth = registry().get_auth(tessal::SNMP_AUTHPROTOCOL_HMACSHA);
  const tessal::Priv* priv = registry().get_priv(tessal::SNMP_PRIVPROTOCOL_AES128);
  unsigned char auth_key[20];
  unsigned char priv_key[16];
  // Parentheses make this a size of 400; braces would select the initializer-list constructor and
  // treat the number as an element.
  std::vector<unsigned char> plain = std::vector<unsigned char>(kMessageLength - kScopedPduOffset);
  std::vector<unsigned char> message = std::vector<unsigned char>(kMessageLength);
  unsigned char salt[8];

  // Fixed patterns keep runs comparable; the cast wraps, so plain[37] is 259 - 256 = 3. The salt
  // stays unset until send() runs.
  Exchange() {
    for (unsigned i = 0; i < sizeof auth_key; ++i) auth_key[i] = static_cast<unsigned char>(i);
    for (unsigned i = 0; i < sizeof priv_key; ++i) priv_key[i] = static_cast<unsigned char>(~i);
    for (unsigned i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7);
  }
  // Encrypt the scoped PDU into the message, then authenticate the message.
  bool send() {
    unsigned out_len = kMessageLength - kScopedPduOffset;
    // The MAC covers the ciphertext, so encryption must come first; && also skips the MAC when
    // encryption fails.
    return priv->encrypt(priv_key, 16, plain.data(), static_cast<unsigned>(plain.size()),
                         message.data() + kScopedPduOffset, &out_len, salt, 3, 12345) ==
               tessal::SNMPv3_USM_OK &&
           auth->auth_out_msg(auth_key, message.data(), kMessageLength, kMacPosition) ==
               tessal::SNMPv3_USM_OK;
  }
  // Verify the message, then decrypt the scoped PDU.
  bool receive(std::vector<unsigned char>& out) {
    unsigned out_len = static_cast<unsigned>(out.size());
    // 12 is the MAC length in octets, the 96 bits of HMAC-SHA-96. Decryption runs only once the
    // MAC matches, and needs the salt left by send() and the same 3 and 12345.
    return auth->auth_inc_msg(auth_key, message.data(), kMessageLength, kMacPosition, 12) ==
               tessal::SNMPv3_USM_OK &&
           priv->decrypt(priv_key, 16, message.data() + kScopedPduOffset,
                         kMessageLength - kScopedPduOffset, out.data(), &out_len, salt, 8, 3,
                         12345) == tessal::SNMPv3_USM_OK;
  }
};

void BM_EncryptThenAuthenticate500(benchmark::State& state) {
  Exchange exchange;
  for (auto _ : state) {
    if (!exchange.send()) state.SkipWithError("send failed");
    benchmark::ClobberMemory();
  }
  // Counts the whole message, although only 400 of its 500 octets are encrypted.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Exchange::kMessageLength);
}
BENCHMARK(BM_EncryptThenAuthenticate500);

void BM_VerifyThenDecrypt500(benchmark::State& state) {
  Exchange exchange;
  // One untimed send() provides the ciphertext, MAC and salt that every pass reads again, so
  // receive() must leave the message unchanged.
  if (!exchange.send()) state.SkipWithError("send failed");
  std::vector<unsigned char> out(Exchange::kMessageLength);
  for (auto _ : state) {
    if (!exchange.receive(out)) state.SkipWithError("receive failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Exchange::kMessageLength);
}
BENCHMARK(BM_VerifyThenDecrypt500);

}  // namespace

BENCHMARK_MAIN();
