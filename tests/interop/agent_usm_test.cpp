// tessal-agent's USM MIB driven by Net-SNMP's snmpusm, snmpvacm, snmpget and snmpset:
// users created by cloning, passwd on both keys or one, own key changes, delete, restarts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/netsnmp_tools.h"

// snmpusm computes a KeyChange with the hash and key lengths of its own
// session (-a, -x), so the administering user here always has the protocols
// of the user whose keys it changes. Checked that way by hand as well: MD5,
// SHA-1 and SHA-224/256/384/512 with DES, AES-128, AES-192 and AES-256 (the
// Debian build of Net-SNMP has no 3DES).

namespace tessal::interop {
namespace {

// A fixed engine id: keys are localized to it, so users stored by one run
// still authenticate after a restart (the default id depends on the port).
constexpr const char* kEngineIdHex = "80007ed90475736d2d696e7465726f70";
constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr const char* kUsmUserEntry = ".1.3.6.1.6.3.15.1.2.2.1";
constexpr const char* kWrongDigests = ".1.3.6.1.6.3.15.1.1.5.0";

// Tool outputs this test looks for.
constexpr const char* kCreated = "User successfully created.";
constexpr const char* kDeleted = "User successfully deleted.";
constexpr const char* kKeysChanged = "SNMPv3 Key(s) successfully changed.";
constexpr const char* kAuthFailure = "Authentication failure";
constexpr const char* kUnknownUser = "Unknown user name";

struct Protocols {
  int auth;
  int priv;
  const char* agent_auth;  // tessal-agent's --user keywords
  const char* agent_priv;
  const char* tool_auth;   // Net-SNMP's -a / -x keywords
  const char* tool_priv;
};
constexpr Protocols kShaAes{3, 4, "sha", "aes", "SHA", "AES"};
constexpr Protocols kShaDes{3, 2, "sha", "des", "SHA", "DES"};
constexpr Protocols kSha512Aes256{7, 6, "sha512", "aes256", "SHA-512", "AES-256"};
// A privacy key (32 octets) longer than the SHA-1 digest: KeyChange takes two hash blocks.
constexpr Protocols kShaAes256{3, 6, "sha", "aes256", "SHA", "AES-256"};

UsmUserSpec user(const std::string& name, const Protocols& p, const std::string& auth_pass,
                 const std::string& priv_pass) {
  return UsmUserSpec{name, p.auth, p.priv, p.tool_auth, p.tool_priv, auth_pass, priv_pass};
}

// The same user with other passphrases (what a manager would try).
UsmUserSpec with_passes(UsmUserSpec u, const std::string& auth_pass, const std::string& priv_pass) {
  u.auth_pass = auth_pass;
  u.priv_pass = priv_pass;
  return u;
}

std::string agent_user_option(const UsmUserSpec& u, const Protocols& p) {
  return u.name + ":" + p.agent_auth + ":" + u.auth_pass + ":" + p.agent_priv + ":" + u.priv_pass;
}

// The usmUserTable index of a user of the test engine: both parts length-prefixed.
std::string row_index(const std::string& name) {
  std::string index;
  const std::string hex = kEngineIdHex;
  index += "." + std::to_string(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) index += "." + std::to_string(std::stoi(hex.substr(i, 2), nullptr, 16));
  index += "." + std::to_string(name.size());
  for (unsigned char c : name) index += "." + std::to_string(c);
  return index;
}

bool has(const ProgramResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

class AgentUsmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"snmpusm", "snmpvacm", "snmpget", "snmpset"}) {
      const std::string missing = NetSnmpTools::check(tool);
      ASSERT_TRUE(missing.empty()) << missing;
    }
    ASSERT_TRUE(config_.valid());
  }

  // Starts the agent on config_ with these users (name, protocols) and
  // the further options `extra`.
  void start(const std::vector<std::pair<UsmUserSpec, Protocols>>& users, const std::vector<std::string>& extra = {}) {
    users_ = users;
    std::vector<std::string> args{"--engine-id", kEngineIdHex};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const auto& [u, p] : users) args.insert(args.end(), {"--user", agent_user_option(u, p)});
    const std::string failure = agent_.start(config_.file("data"), args);
    ASSERT_TRUE(failure.empty()) << failure;
    tools_.set_target(agent_.netsnmp_target());
  }
  void restart() {
    ASSERT_EQ(agent_.stop(), 0) << agent_.log();
    start(users_);
  }

  ProgramResult as(const UsmUserSpec& who, const std::string& tool, const std::vector<std::string>& options,
                   const std::vector<std::string>& tail) {
    std::vector<std::string> args = v3_options(who);
    args.insert(args.end(), options.begin(), options.end());
    return tools_.run(tool, args, tail);
  }

  // "" when `who` reads sysDescr, else what the tool said.
  std::string read_as(const UsmUserSpec& who) {
    const ProgramResult r = as(who, "snmpget", {}, {kSysDescr});
    if (r.exit_code == 0 && has(r, "Tessal SNMP agent")) return "";
    return r.output.empty() ? "no output" : r.output;
  }

  // A view over everything and a group with read-write access at authPriv,
  // created over SNMP; the users of this test are put in it.
  void grant(const UsmUserSpec& admin, const std::string& user) {
    if (!view_created_) {
      ASSERT_EQ(as(admin, "snmpvacm", {}, {"createView", "usmtestview", ".1", "80"}).exit_code, 0);
      ASSERT_EQ(as(admin, "snmpvacm", {}, {"createAccess", "usmtestgroup", "3", "3", "1", "usmtestview",
                                          "usmtestview", "usmtestview"})
                    .exit_code,
                0);
      view_created_ = true;
    }
    const ProgramResult r = as(admin, "snmpvacm", {}, {"createSec2Group", "3", user, "usmtestgroup"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }

  void create(const UsmUserSpec& admin, const std::string& user, const std::string& clone_from) {
    const ProgramResult r = as(admin, "snmpusm", {}, {"create", user, clone_from});
    ASSERT_TRUE(has(r, kCreated)) << r.output << agent_.log();
    grant(admin, user);
  }

  void passwd(const UsmUserSpec& admin, const std::vector<std::string>& options, const std::string& old_pass,
              const std::string& new_pass, const std::string& user = "") {
    std::vector<std::string> tail{"passwd", old_pass, new_pass};
    if (!user.empty()) tail.push_back(user);
    const ProgramResult r = as(admin, "snmpusm", options, tail);
    ASSERT_TRUE(has(r, kKeysChanged)) << r.output << agent_.log();
  }

  TempDir config_;
  AgentProcess agent_;
  NetSnmpTools tools_;
  std::vector<std::pair<UsmUserSpec, Protocols>> users_;
  bool view_created_ = false;
};

TEST_F(AgentUsmTest, CloneAuthenticatesThenPasswdChangesBothKeysAndDeleteRemovesIt) {
  const UsmUserSpec admin = user("admin", kShaAes, "admin-auth-1", "admin-priv-1");
  // One passphrase for both keys, as "passwd OLD NEW" changes both with it.
  const UsmUserSpec templ = user("templ", kShaAes, "template-pass", "template-pass");
  start({{admin, kShaAes}, {templ, kShaAes}});

  create(admin, "clone", "templ");
  // The clone authenticates with the template's passphrases.
  UsmUserSpec as_clone = templ;
  as_clone.name = "clone";
  EXPECT_EQ(read_as(as_clone), "");
  EXPECT_NE(read_as(with_passes(as_clone, "not-the-pass", "template-pass")).find(kAuthFailure), std::string::npos);

  passwd(admin, {}, "template-pass", "clone-pass-2", "clone");
  const UsmUserSpec renewed = with_passes(as_clone, "clone-pass-2", "clone-pass-2");
  EXPECT_EQ(read_as(renewed), "");
  EXPECT_NE(read_as(as_clone).find(kAuthFailure), std::string::npos);
  // The privacy key changed too: the old one no longer decrypts.
  EXPECT_NE(read_as(with_passes(as_clone, "clone-pass-2", "template-pass")), "");
  // The template is untouched.
  EXPECT_EQ(read_as(templ), "");

  // A created user is stored and comes back with its changed keys.
  restart();
  EXPECT_EQ(read_as(renewed), "") << agent_.log();
  EXPECT_NE(read_as(as_clone).find(kAuthFailure), std::string::npos);

  const ProgramResult deleted = as(admin, "snmpusm", {}, {"delete", "clone"});
  ASSERT_TRUE(has(deleted, kDeleted)) << deleted.output;
  EXPECT_NE(read_as(renewed).find(kUnknownUser), std::string::npos);
  restart();
  EXPECT_NE(read_as(renewed).find(kUnknownUser), std::string::npos);
  EXPECT_EQ(read_as(templ), "");
}

TEST_F(AgentUsmTest, PasswdWithCaOrCxChangesOneKeyOnly) {
  const UsmUserSpec admin = user("admin", kShaDes, "admin-auth-1", "admin-priv-1");
  const UsmUserSpec templ = user("templ", kShaDes, "template-auth", "template-priv");
  start({{admin, kShaDes}, {templ, kShaDes}});
  create(admin, "single", "templ");
  UsmUserSpec single = templ;
  single.name = "single";
  ASSERT_EQ(read_as(single), "");

  passwd(admin, {"-Ca"}, "template-auth", "single-auth-2", "single");
  EXPECT_EQ(read_as(with_passes(single, "single-auth-2", "template-priv")), "");
  EXPECT_NE(read_as(single).find(kAuthFailure), std::string::npos);

  passwd(admin, {"-Cx"}, "template-priv", "single-priv-2", "single");
  EXPECT_EQ(read_as(with_passes(single, "single-auth-2", "single-priv-2")), "");
  // Authentication still passes with the old privacy key, decryption does not.
  const std::string old_priv = read_as(with_passes(single, "single-auth-2", "template-priv"));
  EXPECT_NE(old_priv, "");
  EXPECT_EQ(old_priv.find(kAuthFailure), std::string::npos) << old_priv;
}

TEST_F(AgentUsmTest, OwnKeyChangeOnlyForTheUserItself) {
  const UsmUserSpec admin = user("admin", kShaAes, "admin-auth-1", "admin-priv-1");
  const UsmUserSpec templ = user("templ", kShaAes, "template-pass", "template-pass");
  start({{admin, kShaAes}, {templ, kShaAes}});
  create(admin, "selfie", "templ");
  UsmUserSpec selfie = templ;
  selfie.name = "selfie";

  // Without a user argument snmpusm changes the requester's own keys
  // through usmUserOwnAuthKeyChange and usmUserOwnPrivKeyChange.
  passwd(selfie, {}, "template-pass", "selfie-pass-2");
  const UsmUserSpec renewed = with_passes(selfie, "selfie-pass-2", "selfie-pass-2");
  EXPECT_EQ(read_as(renewed), "");
  EXPECT_NE(read_as(selfie).find(kAuthFailure), std::string::npos);

  // Anyone else writing those columns gets noAccess, whatever VACM allows.
  const std::string own_auth = std::string(kUsmUserEntry) + ".7" + row_index("selfie");
  const ProgramResult r = as(admin, "snmpset", {}, {own_auth, "x", std::string(40, 'a')});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(has(r, "noAccess")) << r.output;
  EXPECT_EQ(read_as(renewed), "");
}

// RFC 3416 4.2.5 with a real manager: one snmpset destroys a demo-table row
// and a user, then creates a user whose key change comes before its clone,
// so the commit of that row fails. The answer is commitFailed and both the
// row and the user are still there.
TEST_F(AgentUsmTest, AFailedSetDestroysNothing) {
  const UsmUserSpec admin = user("admin", kShaAes, "admin-auth-1", "admin-priv-1");
  const UsmUserSpec templ = user("templ", kShaAes, "template-pass", "template-pass");
  const UsmUserSpec victim = user("victim", kShaAes, "victim-auth-1", "victim-priv-1");
  start({{admin, kShaAes}, {templ, kShaAes}, {victim, kShaAes}}, {"--demo-table", "3"});
  ASSERT_EQ(read_as(victim), "");
  const std::string demo_status = ".1.3.6.1.4.1.32473.9.1.1.5.2";
  const std::string usm = kUsmUserEntry;
  const ProgramResult r =
      as(admin, "snmpset", {},
         {demo_status, "i", "6", usm + ".13" + row_index("victim"), "i", "6", usm + ".6" + row_index("ghost"), "x",
          std::string(80, 'a'), usm + ".4" + row_index("ghost"), "o", usm + ".3" + row_index("templ"),
          usm + ".13" + row_index("ghost"), "i", "4"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(has(r, "commitFailed")) << r.output << agent_.log();

  const std::vector<PrintedVar> row = parse_vars(as(admin, "snmpget", {}, {demo_status}).output);
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].type, "INTEGER");
  EXPECT_EQ(row[0].value, "1");
  EXPECT_EQ(read_as(victim), "");
  UsmUserSpec ghost = templ;
  ghost.name = "ghost";
  EXPECT_NE(read_as(ghost).find(kUnknownUser), std::string::npos);
}

class AgentUsmProtocolTest : public AgentUsmTest, public ::testing::WithParamInterface<Protocols> {};

TEST_P(AgentUsmProtocolTest, CloneAndPasswdWithLongKeys) {
  const Protocols& p = GetParam();
  const UsmUserSpec admin = user("admin", p, "admin-auth-1", "admin-priv-1");
  const UsmUserSpec templ = user("templ", p, "template-pass", "template-pass");
  start({{admin, p}, {templ, p}});
  create(admin, "longkey", "templ");
  UsmUserSpec longkey = templ;
  longkey.name = "longkey";
  ASSERT_EQ(read_as(longkey), "");
  passwd(admin, {}, "template-pass", "longkey-pass-2", "longkey");
  EXPECT_EQ(read_as(with_passes(longkey, "longkey-pass-2", "longkey-pass-2")), "");
  EXPECT_NE(read_as(longkey).find(kAuthFailure), std::string::npos);
  EXPECT_NE(read_as(with_passes(longkey, "longkey-pass-2", "template-pass")), "");
}

INSTANTIATE_TEST_SUITE_P(Protocols, AgentUsmProtocolTest, ::testing::Values(kSha512Aes256, kShaAes256),
                         [](const auto& info) {
                           return std::string(info.param.agent_auth) + "_" + info.param.agent_priv;
                         });

TEST_F(AgentUsmTest, KeysReadEmptyAndWrongDigestsAreCounted) {
  const UsmUserSpec admin = user("admin", kShaAes, "admin-auth-1", "admin-priv-1");
  start({{admin, kShaAes}});
  for (const char* column : {".6", ".7", ".9", ".10"}) {
    const ProgramResult r = as(admin, "snmpget", {}, {std::string(kUsmUserEntry) + column + row_index("admin")});
    const std::vector<PrintedVar> vars = parse_vars(r.output);
    ASSERT_EQ(vars.size(), 1u) << r.output;
    EXPECT_EQ(vars[0].type, "") << vars[0].value;  // an empty string prints as ""
    EXPECT_EQ(vars[0].value, "\"\"");
  }
  const auto wrong_digests = [&] {
    const std::vector<PrintedVar> vars = parse_vars(as(admin, "snmpget", {}, {kWrongDigests}).output);
    return vars.size() == 1 && vars[0].type == "Counter32" ? std::stol(vars[0].value) : -1;
  };
  const long before = wrong_digests();
  ASSERT_GE(before, 0);
  EXPECT_NE(read_as(with_passes(admin, "wrong-auth-pass", "admin-priv-1")).find(kAuthFailure), std::string::npos);
  EXPECT_EQ(wrong_digests(), before + 1);
}

}  // namespace
}  // namespace tessal::interop
