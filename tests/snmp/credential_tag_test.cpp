/*
 * Checks the tag that stands in for a community string in log text: it is stable within the
 * process, shows the length, differs between the sample strings and does not contain the string
 * itself.
 */
#include "tessal/snmp/credential_tag.h"

#include <gtest/gtest.h>

#include <string>

#include "tessal/snmp/constants.h"

namespace tessal {
namespace {

TEST(CredentialTag, IdentifiesWithinTheProcessWithoutShowingTheOctets) {
  const OctetStr communities[] = {OctetStr("public"), OctetStr("private"), OctetStr("Public"), OctetStr(""),
                                  OctetStr("a-much-longer-read-write-community")};
  for (const OctetStr& c : communities) {
    SCOPED_TRACE(c.get_printable());
    const std::string tag = credential_tag(c);
    EXPECT_EQ(tag, credential_tag(c));
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(tag.rfind("[" + std::to_string(c.len()) + " octets #", 0), 0u) << tag;
    // For "public" that is 19 + 1 = 20 characters, with eight after the #.
    EXPECT_EQ(tag.size(), std::string("[ octets #12345678]").size() + std::to_string(c.len()).size()) << tag;
    if (c.len() > 0) {
      EXPECT_EQ(tag.find(c.get_printable()), std::string::npos) << tag;
    }
    for (const OctetStr& other : communities) {
      if (!(other == c)) {
        EXPECT_NE(credential_tag(other), tag) << other.get_printable();
      }
    }
  }
}

TEST(CredentialTag, SecurityNamesOfTheCommunityModelsAreTagged) {
  const OctetStr name("secret-rw");
  EXPECT_EQ(loggable_security_name(SNMP_SECURITY_MODEL_V1, name), credential_tag(name));
  EXPECT_EQ(loggable_security_name(SNMP_SECURITY_MODEL_V2, name), credential_tag(name));
  // A USM name passes unchanged, because there the name is not the secret.
  EXPECT_EQ(loggable_security_name(SNMP_SECURITY_MODEL_USM, name), "secret-rw");
}

}  // namespace
}  // namespace tessal
