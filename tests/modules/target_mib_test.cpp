// The target MIB as managers and the library's own lookups use it: address
// checks per transport domain, readiness, lookups by name and by tag.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/vacm_test_support.h"
#include "support/log_capture.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/target_mib.h"
#include "tessal/snmp/constants.h"

namespace tessal {
namespace {

using testing::int_vb;
using testing::run_set_all;

// Domains written out as literals. The address check has a length rule for each of them, but
// get_target builds no target for the TCP one, as the failure cases show.
constexpr const char* kTcpIpv4 = "1.3.6.1.2.1.100.1.5";
constexpr const char* kIpx = "1.3.6.1.6.1.5";
constexpr const char* kClns = "1.3.6.1.6.1.2";
constexpr const char* kDdp = "1.3.6.1.6.1.4";

// Turns a column number and a row name into a cell OID: the table entry, the column, then the
// index made from the name.
Oidx addr_cell(unsigned long column, const char* name) {
  return testing::cell(oidSnmpTargetAddrEntry, column, admin_rows::name_index(name));
}
Oidx params_cell(unsigned long column, const char* name) {
  return testing::cell(oidSnmpTargetParamsEntry, column, admin_rows::name_index(name));
}
// Passing a string_view keeps the length, so the zero octets inside the addresses below do not cut
// the value short.
Vbx octets_vb(const Oidx& oid, const std::string& bytes) { return Vbx(oid, OctetStr(std::string_view(bytes))); }
Vbx oid_vb(const Oidx& oid, const char* value) { return Vbx(oid, Oid(value)); }

// A TAddress of `n` octets: 127.0.0.1 and port 162 for the UDP lengths.
std::string taddress(std::size_t n) {
  // Four address octets, then the port with its high octet first: 0x00a2 is 162. The explicit 6 is
  // needed because the literal contains zero octets.
  if (n == 6) return std::string("\x7f\x00\x00\x01\x00\xa2", 6);
  // Fifteen zero octets and a 1 make ::1, followed by the same two port octets, 18 in all.
  if (n == 18) return std::string(15, '\0') + std::string("\x01\x00\xa2", 3);
  // For other lengths only the size matters, so the content is filler.
  return std::string(n, 'a');
}

class TargetMibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Target rows must name an existing parameters row, so each test starts with this one. Without
    // it, create_target would fail for a reason the tests do not mean to check.
    ASSERT_NE(params().add_entry("p2c", kMPModelV2c, SNMP_SECURITY_MODEL_V2, "public", 1), nullptr);
  }
  // The tables belong to `mib` and are reached through their static instance pointers, which are
  // dereferenced unchecked. These accessors are therefore valid only while the group is alive.
  snmpTargetAddrEntry& addrs() { return *snmpTargetAddrEntry::instance; }
  snmpTargetParamsEntry& params() { return *snmpTargetParamsEntry::instance; }

  // createAndGo of a target row "t" with these domain and address.
  int create_target(const char* domain, const std::string& address, const char* params_name = "p2c") {
    // Columns 2, 3, 7 and 9 are domain, address, parameters name and row status. They travel in a
    // single request, so the checks see the row as it would be after the whole SET.
    std::vector<Vbx> vbs{oid_vb(addr_cell(2, "t"), domain), octets_vb(addr_cell(3, "t"), address)};
    // nullptr leaves the column out altogether, while an empty string sends it with zero length;
    // the two fail with different errors.
    if (params_name) vbs.push_back(octets_vb(addr_cell(7, "t"), params_name));
    vbs.push_back(int_vb(addr_cell(9, "t"), rowCreateAndGo));
    return run_set_all(addrs(), vbs);
  }

  MibTableRow* row(const char* name) { return addrs().find_index(admin_rows::name_index(name)); }
  // 0 stands for a missing row. Row status values start at 1, so it cannot be mistaken for a real
  // state.
  long status_of(const char* name) { return row(name) ? row(name)->get_row_status()->get() : 0; }

  // Built with the fixture and so before SetUp runs; googletest makes a new fixture for each test,
  // so no rows are carried over.
  snmp_target_mib mib;
};

TEST_F(TargetMibTest, TableAndGroupCarryTheirIdentity) {
  EXPECT_EQ(snmpTargetAddrEntry::instance->key()->get_printable(), oidSnmpTargetAddrEntry);
  EXPECT_EQ(snmpTargetParamsEntry::instance->key()->get_printable(), oidSnmpTargetParamsEntry);
  EXPECT_EQ(mib.get_persistency_name().to_string(), "snmpTargetMIB");
}

TEST_F(TargetMibTest, TAddressLengthMustFitTheDomainSetInTheSameRequest) {
  struct Case {
    const char* domain;
    std::size_t length;
    int expected;
  };
  // Lengths are tried on both sides of the limits. CLNS is no plain range: 1 fits, 2 does not, 85
  // fits again and 86 is too long. DDP takes 3 and 99 but not 100.
  const Case cases[] = {
      {oidSnmpUDPDomain, 6, SNMP_ERROR_SUCCESS},
      {oidSnmpUDPDomain, 18, SNMP_ERROR_INCONSIST_VAL},
      {oidSnmpUDPDomain, 5, SNMP_ERROR_INCONSIST_VAL},
      {oidTransportDomainUdpIpv4, 6, SNMP_ERROR_SUCCESS},
      {oidTransportDomainUdpIpv4, 7, SNMP_ERROR_INCONSIST_VAL},
      {kTcpIpv4, 6, SNMP_ERROR_SUCCESS},
      {oidTransportDomainUdpIpv6, 18, SNMP_ERROR_SUCCESS},
      {oidTransportDomainUdpIpv6, 6, SNMP_ERROR_INCONSIST_VAL},
      {kIpx, 12, SNMP_ERROR_SUCCESS},
      {kIpx, 6, SNMP_ERROR_INCONSIST_VAL},
      {kClns, 1, SNMP_ERROR_SUCCESS},
      {kClns, 2, SNMP_ERROR_INCONSIST_VAL},
      {kClns, 85, SNMP_ERROR_SUCCESS},
      {kClns, 86, SNMP_ERROR_INCONSIST_VAL},
      {kDdp, 3, SNMP_ERROR_SUCCESS},
      {kDdp, 99, SNMP_ERROR_SUCCESS},
      {kDdp, 100, SNMP_ERROR_INCONSIST_VAL},
      // Valid domains the address check has no rule for.
      {"1.3.6.1.2.1.100.1.3", 6, SNMP_ERROR_INCONSIST_VAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + " length " + std::to_string(c.length));
    EXPECT_EQ(create_target(c.domain, taddress(c.length)), c.expected);
    // A refused createAndGo must leave nothing behind, so the expected status is 0 and not some
    // half-built state.
    EXPECT_EQ(status_of("t"), c.expected == SNMP_ERROR_SUCCESS ? rowActive : 0);
    // Frees the name for the next case, since createAndGo needs a row that does not exist yet.
    // After a refused case there is no row to remove.
    addrs().remove_row(admin_rows::name_index("t"));
  }
}

TEST_F(TargetMibTest, UnknownDomainsAreRefused) {
  // 8 sub-identifiers; 7 ending in 0 or 6; 9 ending in 0 or 17.
  for (const char* domain : {"1.3.6.1.6.1.1.1", "1.3.6.1.6.1.0", "1.3.6.1.6.1.6", "1.3.6.1.2.1.100.1.0",
                             "1.3.6.1.2.1.100.1.17", "1.3"}) {
    SCOPED_TRACE(domain);
    // Six octets would suit a UDP domain, but with these domains no address could help: the domain
    // itself is refused.
    EXPECT_EQ(create_target(domain, taddress(6)), SNMP_ERROR_INCONSIST_VAL);
    EXPECT_EQ(row("t"), nullptr);
  }
  // On an existing row the value check gives wrongValue.
  ASSERT_EQ(create_target(oidSnmpUDPDomain, taddress(6)), SNMP_ERROR_SUCCESS);
  // An active row locks its domain, and the SET below would then fail for that reason, so the row
  // is taken out of service first.
  ASSERT_EQ(run_set_all(addrs(), {int_vb(addr_cell(9, "t"), rowNotInService)}), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(run_set_all(addrs(), {oid_vb(addr_cell(2, "t"), "1.3.6.1.6.1.6")}), SNMP_ERROR_WRONG_VALUE);
}

TEST_F(TargetMibTest, ChangingTheDomainOfARowChecksTheAddressAgainstTheNewDomain) {
  ASSERT_EQ(create_target(oidSnmpUDPDomain, taddress(6)), SNMP_ERROR_SUCCESS);
  // Locked columns of an active row cannot change.
  EXPECT_EQ(run_set_all(addrs(), {octets_vb(addr_cell(3, "t"), taddress(6))}), SNMP_ERROR_INCONSIST_VAL);
  // Domain and address can change only while the row is out of service.
  ASSERT_EQ(run_set_all(addrs(), {int_vb(addr_cell(9, "t"), rowNotInService)}), SNMP_ERROR_SUCCESS);
  // Alone, an IPv6 address does not fit the row's UDP domain ...
  EXPECT_EQ(run_set_all(addrs(), {octets_vb(addr_cell(3, "t"), taddress(18))}), SNMP_ERROR_INCONSIST_VAL);
  // ... but it does with the IPv6 domain in the same request, in either order.
  EXPECT_EQ(run_set_all(addrs(), {octets_vb(addr_cell(3, "t"), taddress(18)),
                                  oid_vb(addr_cell(2, "t"), oidTransportDomainUdpIpv6)}),
            SNMP_ERROR_SUCCESS);
  // And now the old UDP length is the one that no longer fits.
  EXPECT_EQ(run_set_all(addrs(), {octets_vb(addr_cell(3, "t"), taddress(6))}), SNMP_ERROR_INCONSIST_VAL);
  // An integer in the address column is answered with wrongType, not with the inconsistentValue of
  // a bad length.
  EXPECT_EQ(run_set_all(addrs(), {Vbx(addr_cell(3, "t"), SnmpInt32(6))}), SNMP_ERROR_WRONG_TYPE);
  // get_target ignores rows that are not active, so the row has to be put back in service before
  // the lookup.
  ASSERT_EQ(run_set_all(addrs(), {int_vb(addr_cell(9, "t"), rowActive)}), SNMP_ERROR_SUCCESS);

  int level = 0;
  // The returned target belongs to the caller, hence the unique_ptr. `level` is filled in by the
  // call.
  std::unique_ptr<UTarget> target(addrs().get_target("t", &params(), level));
  ASSERT_NE(target, nullptr);
  // Shows that the 18 octets were decoded under the new IPv6 domain: ::1 and port 162.
  EXPECT_EQ(target->get_udp_address(), UdpAddress("[::1]/162"));
}

TEST_F(TargetMibTest, ParamsMustNameAnExistingParametersRow) {
  // A well-formed name without a matching row gives inconsistentValue, while the empty name below
  // already fails the length check of the column.
  EXPECT_EQ(create_target(oidSnmpUDPDomain, taddress(6), "nosuch"), SNMP_ERROR_INCONSIST_VAL);
  EXPECT_EQ(create_target(oidSnmpUDPDomain, taddress(6), ""), SNMP_ERROR_WRONG_LENGTH);
  // Without Params the row is not ready: createAndGo fails, createAndWait
  // leaves it notReady.
  EXPECT_EQ(create_target(oidSnmpUDPDomain, taddress(6), nullptr), SNMP_ERROR_INCONSIST_VAL);
  // createAndWait may carry the status column alone; the row then exists without domain, address
  // or parameters.
  ASSERT_EQ(run_set_all(addrs(), {int_vb(addr_cell(9, "w"), rowCreateAndWait)}), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(status_of("w"), rowNotReady);
  ASSERT_EQ(run_set_all(addrs(), {oid_vb(addr_cell(2, "w"), oidSnmpUDPDomain),
                                  octets_vb(addr_cell(3, "w"), taddress(6))}),
            SNMP_ERROR_SUCCESS);
  // Domain and address are there now, but the parameters name is still missing, so the row may not
  // count as ready.
  EXPECT_EQ(status_of("w"), rowNotReady);
  EXPECT_EQ(run_set_all(addrs(), {int_vb(addr_cell(9, "w"), rowActive)}), SNMP_ERROR_INCONSIST_VAL);
  ASSERT_EQ(run_set_all(addrs(), {octets_vb(addr_cell(7, "w"), "p2c")}), SNMP_ERROR_SUCCESS);
  // Filling the last required column moves the row from notReady to notInService by itself. Only
  // after that is setting it to active accepted.
  EXPECT_EQ(status_of("w"), rowNotInService);
  EXPECT_EQ(run_set_all(addrs(), {int_vb(addr_cell(9, "w"), rowActive)}), SNMP_ERROR_SUCCESS);
}

TEST_F(TargetMibTest, OutOfRangeTimeoutsRetriesAndBadTagListsAreRefused) {
  ASSERT_EQ(create_target(oidSnmpUDPDomain, taddress(6)), SNMP_ERROR_SUCCESS);
  // Keeps the cases below about value checks alone, without interference from the locks of an
  // active row.
  ASSERT_EQ(run_set_all(addrs(), {int_vb(addr_cell(9, "t"), rowNotInService)}), SNMP_ERROR_SUCCESS);
  struct Case {
    Vbx vb;
    int expected;
  };
  // Timeouts run from 0 to 2147483647 and retries up to 255. In a tag list, space, tab and
  // carriage return separate tags, and a separator may not stand first, last or next to another
  // one; an empty list is fine.
  const Case cases[] = {
      {int_vb(addr_cell(4, "t"), -1), SNMP_ERROR_WRONG_VALUE},
      {int_vb(addr_cell(4, "t"), 0), SNMP_ERROR_SUCCESS},
      {int_vb(addr_cell(4, "t"), 2147483647), SNMP_ERROR_SUCCESS},
      {int_vb(addr_cell(5, "t"), 256), SNMP_ERROR_WRONG_VALUE},
      {int_vb(addr_cell(5, "t"), -1), SNMP_ERROR_WRONG_VALUE},
      {int_vb(addr_cell(5, "t"), 255), SNMP_ERROR_SUCCESS},
      {octets_vb(addr_cell(6, "t"), "a  b"), SNMP_ERROR_WRONG_VALUE},
      {octets_vb(addr_cell(6, "t"), " a"), SNMP_ERROR_WRONG_VALUE},
      {octets_vb(addr_cell(6, "t"), "a\t"), SNMP_ERROR_WRONG_VALUE},
      {octets_vb(addr_cell(6, "t"), "a b\tc\rd"), SNMP_ERROR_SUCCESS},
      {octets_vb(addr_cell(6, "t"), ""), SNMP_ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vb.get_oid().get_printable() + " = " + c.vb.get_printable_value());
    // Each request carries one column of the same row. Accepted values stay in it, which does no
    // harm because the columns are checked independently here.
    EXPECT_EQ(run_set_all(addrs(), {c.vb}), c.expected);
  }
  // A new row with an out-of-range retry count is refused as a whole.
  EXPECT_EQ(run_set_all(addrs(), {oid_vb(addr_cell(2, "n"), oidSnmpUDPDomain),
                                  octets_vb(addr_cell(3, "n"), taddress(6)), octets_vb(addr_cell(7, "n"), "p2c"),
                                  int_vb(addr_cell(5, "n"), 300), int_vb(addr_cell(9, "n"), rowCreateAndGo)}),
            SNMP_ERROR_INCONSIST_VAL);
  // The other columns were valid, yet no part of the row may remain. Note the error: on an
  // existing row 256 retries gave wrongValue, whereas here, during creation, 300 gives
  // inconsistentValue.
  EXPECT_EQ(row("n"), nullptr);
}

TEST_F(TargetMibTest, ParametersRowsCreatedBySetAreChecked) {
  // Creates row "q" in one request with security model 3 and level 2 fixed, so that only the
  // message model and the security name vary.
  const auto create = [&](int mp_model, const std::string& security_name) {
    return run_set_all(params(), {int_vb(params_cell(2, "q"), mp_model), int_vb(params_cell(3, "q"), 3),
                                  octets_vb(params_cell(4, "q"), security_name), int_vb(params_cell(5, "q"), 2),
                                  int_vb(params_cell(7, "q"), rowCreateAndGo)});
  };
  // 4 is no accepted message processing model.
  EXPECT_EQ(create(4, "bob"), SNMP_ERROR_INCONSIST_VAL);
  // 33 octets are one more than the 32 a security name may have.
  EXPECT_EQ(create(kMPModelV3, std::string(33, 'b')), SNMP_ERROR_WRONG_LENGTH);
  // Both refusals left no row, so the valid request below can use the same name with createAndGo.
  EXPECT_EQ(params().contains("q"), 0);
  ASSERT_EQ(create(kMPModelV3, "bob"), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(params().contains("q"), 1);
  UTarget target;
  int level = 0;
  // Returns 1 on success and fills `target` and `level`, both passed by reference.
  ASSERT_EQ(params().get_target_params("q", target, level), 1);
  // The message processing model in the row becomes the SNMP version of the target.
  EXPECT_EQ(target.get_version(), version3);
  EXPECT_EQ(target.get_security_name().to_string(), "bob");
  EXPECT_EQ(level, 2);
}

TEST_F(TargetMibTest, AddEntryCreatesActiveRowsOnce) {
  // Unlike a SET with createAndGo, this call returns the new row itself, or nullptr when the name
  // is taken.
  MibTableRow* added = addrs().add_entry("a", Oidx(oidSnmpUDPDomain), OctetStr(std::string_view(taddress(6))),
                                         "tag1 tag2", "p2c");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(status_of("a"), rowActive);
  // Timeout, retry count and storage type are not arguments of add_entry, so these are its
  // defaults. The timeout column counts hundredths of a second, so 1500 is 15 seconds.
  EXPECT_EQ(admin_rows::integer_at(added, target_addr_col::kTimeout), 1500);
  EXPECT_EQ(admin_rows::integer_at(added, target_addr_col::kRetryCount), 3);
  EXPECT_EQ(admin_rows::integer_at(added, target_addr_col::kStorageType), storageType_nonVolatile);
  EXPECT_EQ(addrs().add_entry("a", Oidx(oidTransportDomainUdpIpv6), "x", "other", "p2c"), nullptr);
  // The refused second call must not have altered the row: it still has the first tag list, not
  // "other".
  EXPECT_EQ(admin_rows::octets_at(row("a"), target_addr_col::kTagList).to_string(), "tag1 tag2");
  EXPECT_EQ(params().add_entry("p2c", kMPModelV3, 3, "bob", 3), nullptr);
  EXPECT_EQ(admin_rows::integer_at(params().find_index(admin_rows::name_index("p2c")), target_params_col::kMPModel),
            kMPModelV2c);

  OctetStr p2c("p2c");
  OctetStr other("p2");
  EXPECT_EQ(addrs().refers_to(p2c), 1);
  // "p2" is only the beginning of "p2c"; names have to match in full.
  EXPECT_EQ(addrs().refers_to(other), 0);
}

TEST_F(TargetMibTest, SetRowReplacesEveryValue) {
  MibTableRow* r = addrs().add_entry("s", Oidx(oidSnmpUDPDomain), OctetStr(std::string_view(taddress(6))), "", "p2c");
  ASSERT_NE(r, nullptr);
  // Works on an active row and replaces domain and address together, although a SET of these
  // locked columns would be refused. Each argument differs from what add_entry stored, so a value
  // left unwritten would show.
  addrs().set_row(r, Oidx(oidTransportDomainUdpIpv6), OctetStr(std::string_view(taddress(18))), 700, 9, "a b", "p2c",
                  storageType_volatile, rowNotInService);
  EXPECT_EQ(admin_rows::oid_at(r, target_addr_col::kTDomain).get_printable(), oidTransportDomainUdpIpv6);
  EXPECT_EQ(admin_rows::octets_at(r, target_addr_col::kTAddress).len(), 18U);
  EXPECT_EQ(admin_rows::integer_at(r, target_addr_col::kTimeout), 700);
  EXPECT_EQ(admin_rows::integer_at(r, target_addr_col::kRetryCount), 9);
  EXPECT_EQ(admin_rows::octets_at(r, target_addr_col::kTagList).to_string(), "a b");
  EXPECT_EQ(admin_rows::integer_at(r, target_addr_col::kStorageType), storageType_volatile);
  EXPECT_EQ(status_of("s"), rowNotInService);
}

TEST_F(TargetMibTest, GetTargetBuildsFromActiveRowsOnly) {
  ASSERT_NE(params().add_entry("p3", kMPModelV3, SNMP_SECURITY_MODEL_USM, "alice", 3), nullptr);
  // A parameters row with this model can be stored, but no target can be made from it; the "v2u"
  // case below depends on that.
  ASSERT_NE(params().add_entry("p2u", kMPModelV2u, 2, "u", 1), nullptr);
  const OctetStr v4(std::string_view(taddress(6)));
  ASSERT_NE(addrs().add_entry("v3", Oidx(oidTransportDomainUdpIpv4), v4, "", "p3"), nullptr);
  ASSERT_NE(addrs().add_entry("v2u", Oidx(oidSnmpUDPDomain), v4, "", "p2u"), nullptr);
  ASSERT_NE(addrs().add_entry("tcp", Oidx(kTcpIpv4), v4, "", "p3"), nullptr);
  ASSERT_NE(addrs().add_entry("off", Oidx(oidSnmpUDPDomain), v4, "", "p3"), nullptr);
  // Sets the status on the column object directly, without going through a SET request.
  row("off")->get_row_status()->set_value(static_cast<unsigned long>(rowNotInService));

  int level = 0;
  std::unique_ptr<UTarget> target(addrs().get_target("v3", &params(), level));
  // Address and port come from the target row, while version, security model, name and level come
  // from the parameters row it names.
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->get_udp_address(), UdpAddress("127.0.0.1/162"));
  EXPECT_EQ(target->get_version(), version3);
  EXPECT_EQ(target->get_security_model(), SNMP_SECURITY_MODEL_USM);
  EXPECT_EQ(target->get_security_name().to_string(), "alice");
  EXPECT_EQ(level, 3);

  struct Case {
    const char* name;
    const char* message;
    const char* reason;
  };
  // "off" and "nosuch" log the same message and differ only in the reason, which tells an inactive
  // row from a missing one.
  const Case failures[] = {
      {"off", "snmpTargetAddrEntry: target addr (row) not found.", "no active row found"},
      {"nosuch", "snmpTargetAddrEntry: target addr (row) not found.", "missing row"},
      {"v2u", "snmpTargetParamsEntry: mpModel SNMPv2u/* not supported", ""},
      {"tcp", "snmpTargetAddrEntry: target (domain) not supported.", kTcpIpv4},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so the count of 1 below covers this lookup only.
    testing::LogCapture log;
    EXPECT_EQ(addrs().get_target(c.name, &params(), level), nullptr);
    ASSERT_EQ(log.count(c.message), 1);
    bool reason_logged = false;
    for (const auto& m : log.messages()) {
      // rfind with position 0 tests whether the text starts with the message. The reason is then
      // searched in that entry alone, so an unrelated log line cannot satisfy the check.
      if (m.text.rfind(c.message, 0) == 0) reason_logged = m.text.find(c.reason) != std::string::npos;
    }
    EXPECT_TRUE(reason_logged);
  }

  // A parameters row that is not active fails the lookup as well.
  params().find_index(admin_rows::name_index("p3"))->get_row_status()->set_value(
      static_cast<unsigned long>(rowNotInService));
  testing::LogCapture log;
  // The target row "v3" is still active, so the failure comes from its parameters row, and the log
  // message names that table.
  EXPECT_EQ(addrs().get_target("v3", &params(), level), nullptr);
  EXPECT_EQ(log.count("snmpTargetParamsEntry: target addr parameter (row) not found."), 1);
}

TEST_F(TargetMibTest, RowsForATagAreCopiesOfActiveRows) {
  const OctetStr v4(std::string_view(taddress(6)));
  // Row "a" has the tag in a tab-separated list and "c" has it alone. "b" merely begins with it,
  // and "d" matches but is taken out of service below.
  ASSERT_NE(addrs().add_entry("a", Oidx(oidSnmpUDPDomain), v4, "traps\tinforms", "p2c"), nullptr);
  ASSERT_NE(addrs().add_entry("b", Oidx(oidSnmpUDPDomain), v4, "trapsx", "p2c"), nullptr);
  ASSERT_NE(addrs().add_entry("c", Oidx(oidSnmpUDPDomain), v4, "traps", "p2c"), nullptr);
  ASSERT_NE(addrs().add_entry("d", Oidx(oidSnmpUDPDomain), v4, "traps", "p2c"), nullptr);
  row("d")->get_row_status()->set_value(static_cast<unsigned long>(rowNotInService));

  // The caller owns the list and the cloned rows, so they can be used without regard to later
  // changes of the table.
  std::unique_ptr<List<MibTableRow>> rows(addrs().get_rows_cloned_for_tag("traps"));
  ASSERT_NE(rows, nullptr);
  std::vector<std::string> names;
  for (ListCursor<MibTableRow> cur(rows.get()); cur.get(); cur.next()) {
    names.push_back(admin_rows::index_name(cur.get()->get_index()).to_string());
  }
  // "b" is missing because tags are compared whole, "d" because it is not active. The rows come in
  // index order.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
  // Changing a copy leaves the table alone.
  admin_rows::set_at(rows->first(), target_addr_col::kTagList, OctetStr("changed"));
  EXPECT_EQ(admin_rows::octets_at(row("a"), target_addr_col::kTagList).to_string(), "traps\tinforms");

  std::unique_ptr<List<MibTableRow>> none(addrs().get_rows_cloned_for_tag("nothing"));
  // No match gives an empty list, not nullptr, so a caller can iterate over the result without a
  // special case.
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->empty());
}

TEST_F(TargetMibTest, InstancePointersFollowTheTables) {
  {
    snmpTargetAddrEntry copy(addrs());
    EXPECT_EQ(snmpTargetAddrEntry::instance, &addrs());
  }
  // The copy is destroyed at the end of the block. That must not clear the pointer, because the
  // library's lookups and the fixture's accessors go through it to the group's table.
  EXPECT_NE(snmpTargetAddrEntry::instance, nullptr);
}

}  // namespace
}  // namespace tessal

namespace tessal {
namespace {

// Uses no fixture, because TargetMibTest holds a live group and the pointers would then be set.
// Here the group is built and destroyed at once, and both must be null afterwards.
TEST(TargetMibLifetime, InstancesAreNullWithoutTheGroup) {
  { snmp_target_mib mib; }
  EXPECT_EQ(snmpTargetAddrEntry::instance, nullptr);
  EXPECT_EQ(snmpTargetParamsEntry::instance, nullptr);
}

}  // namespace
}  // namespace tessal
