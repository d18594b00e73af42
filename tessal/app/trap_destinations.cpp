#include "tessal/app/trap_destinations.h"

#include <string>

#include "tessal/mib/tc_storage.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/notification_mib.h"
#include "tessal/modules/notification_originator.h"
#include "tessal/modules/target_mib.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/app/vacm_seed.h"

namespace tessal::app {

namespace {

OctetStr octets(const std::string& s) { return OctetStr(std::string_view(s)); }

int level_of(const AgentOptions& options, const std::string& user) {
  for (const UserSpec& u : options.users) {
    if (u.name == user) return u.security_level();
  }
  return SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
}

// The trap community is a security name that may receive notifications only.
void allow_trap_community(Vacm& vacm, const std::string& community) {
  for (const int model : {SNMP_SECURITY_MODEL_V1, SNMP_SECURITY_MODEL_V2}) {
    vacm.deleteAccessEntry(OctetStr(kTrapCommunityGroup), OctetStr(""), model, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
    vacm.addNewAccessEntry(OctetStr(kTrapCommunityGroup), OctetStr(""), model, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV,
                           vacmContextMatch_exact, OctetStr(""), OctetStr(""), OctetStr(kFullView),
                           storageType_nonVolatile);
    // A community the agent also serves keeps its own group (which has
    // notify access as well).
    OctetStr group;
    if (vacm.get_vacm_tables().securityToGroupTable->getGroupName(model, octets(community), group)) continue;
    vacm.addNewGroup(model, octets(community), OctetStr(kTrapCommunityGroup), storageType_nonVolatile);
  }
}

// Rows named `name` in the parameters, notify and target tables, replacing
// what an earlier run stored under that name.
void add_own_rows(const std::string& name, const TrapDestSpec& dest, const UdpAddress& address,
                  const AgentOptions& options) {
  const OctetStr row(octets(name));
  const Oidx index = admin_rows::name_index(row);
  const bool v3 = dest.mp_model == kMPModelV3;
  snmpTargetParamsEntry::instance->remove_row(index);
  snmpTargetParamsEntry::instance->add_entry(row, dest.mp_model, v3 ? SNMP_SECURITY_MODEL_USM : SNMP_SECURITY_MODEL_V2,
                                             octets(v3 ? dest.user : options.trap_community),
                                             v3 ? level_of(options, dest.user) : SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
  snmpNotifyEntry::instance->remove_row(index);
  snmpNotifyEntry::instance->add_entry(row, row, dest.inform ? kNotifyInform : kNotifyTrap);
  const bool v6 = address.get_ip_version() == IpAddress::version_ipv6;
  snmpTargetAddrEntry::instance->remove_row(index);
  snmpTargetAddrEntry::instance->add_entry(row, Oidx(v6 ? oidTransportDomainUdpIpv6 : oidSnmpUDPDomain),
                                           address.get_transport_octets(), row, row);
}

// Whether the default target row of `address` uses the parameters row `params`.
bool default_row_is(const UdpAddress& address, const char* params) {
  const OctetStr name(std::string_view(address.get_printable()));
  const MibTableRow* row = snmpTargetAddrEntry::instance->find_index(admin_rows::name_index(name));
  return row && admin_rows::octets_at(row, target_addr_col::kParams).to_string() == params;
}

}  // namespace

void add_trap_destinations(NotificationOriginator& originator, Vacm& vacm, const AgentOptions& options) {
  if (!snmpTargetAddrEntry::instance || !snmpTargetParamsEntry::instance || !snmpNotifyEntry::instance) return;
  NotificationOriginator::set_default_trap_community(octets(options.trap_community));
  allow_trap_community(vacm, options.trap_community);
  int n = 0;
  for (const TrapDestSpec& dest : options.trap_destinations) {
    ++n;
    const UdpAddress address(IpAddress(dest.address.c_str()), dest.port);
    const bool v1 = dest.mp_model == kMPModelV1;
    const bool v2c_trap = dest.mp_model == kMPModelV2c && !dest.inform;
    if (v1 || v2c_trap) {
      if (v1 ? originator.add_v1_trap_destination(address) : originator.add_v2_trap_destination(address)) continue;
      // The default rows name the target after its address: unless it is
      // this very destination stored by an earlier run, the address is
      // taken by another kind of destination.
      if (default_row_is(address, v1 ? "defaultV1Trap" : "defaultV2Trap")) continue;
    }
    add_own_rows("trapdest-" + std::to_string(n), dest, address, options);
  }
}

}  // namespace tessal::app
