/*
 * Turns credentials into short log tags by hashing a per-process key together with the octets. The
 * security model decides whether a name goes through this or is printed as it is.
 */
#include "tessal/snmp/credential_tag.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <vector>

#include "tessal/snmp/constants.h"

namespace tessal {

namespace {

constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kTagOctets = 4;

// Drawn once; a failed random generator leaves the tag unkeyed rather than
// the credential in the log.
const std::array<unsigned char, kKeyLength>& process_key() {
  // A function-local static is initialised once even when several threads arrive together, so they
  // all share one key and their tags agree.
  static const std::array<unsigned char, kKeyLength> key = [] {
    std::array<unsigned char, kKeyLength> k{};
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) k.fill(0);
    return k;
  }();
  return key;
}

}  // namespace

std::string credential_tag(const OctetStr& credential) {
  const auto& key = process_key();
  // The key comes first, then the credential, in one buffer for the one-shot digest.
  std::vector<unsigned char> input(key.begin(), key.end());
  input.insert(input.end(), credential.data(), credential.data() + credential.len());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  const bool hashed = EVP_Digest(input.data(), input.size(), digest, &digest_len, EVP_sha256(), nullptr) == 1 &&
                      digest_len >= kTagOctets;
  // The buffer holds key and credential in the clear, so it is wiped before either return.
  OPENSSL_cleanse(input.data(), input.size());
  char text[64];
  if (!hashed) {
    // Without a digest only the length is shown.
    std::snprintf(text, sizeof text, "[%zu octets]", credential.len());
    return text;
  }
  std::snprintf(text, sizeof text, "[%zu octets #%02x%02x%02x%02x]", credential.len(), digest[0], digest[1],
                digest[2], digest[3]);
  return text;
}

std::string loggable_security_name(int security_model, const OctetStr& name) {
  if (security_model == SNMP_SECURITY_MODEL_V1 || security_model == SNMP_SECURITY_MODEL_V2)
    return credential_tag(name);
  return name.get_printable();
}

}  // namespace tessal
