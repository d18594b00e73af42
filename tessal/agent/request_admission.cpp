// The request list's community admission of SNMPv1/v2c messages through the
// community MIB, the source-address check, and authentication failures.
#include <chrono>

#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/mib/uptime_clock.h"
#include "tessal/modules/community_mib.h"
#include "tessal/modules/snmp_group.h"
#include "tessal/modules/target_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/credential_tag.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/log_rate_limiter.h"

namespace tessal {

namespace {

using Counters = MibIIsnmpCounters;

// Authentication failures are caused by whoever sends a datagram: so that
// guessing communities costs the agent no more than a request does, at
// most this many notifications go out per second; the rest are counted.
constexpr unsigned kAuthFailureNotificationsPerSecond = 5;

// The function-local static is built on first use and shared by every caller, so the limit covers
// all failures together, not each sender or context.
LogRateLimiter& auth_failure_notifications() {
  static LogRateLimiter limiter(kAuthFailureNotificationsPerSecond, std::chrono::seconds(1));
  return limiter;
}

}  // namespace

// Maps the community to a security name and context, then checks the source address. Both
// rejections return before the first setter, so a refused message leaves `pdu` and `target`
// unmodified here; without a community table it returns true, also with nothing rewritten.
bool RequestList::admit_community(Pdux& pdu, UTarget& target) {
  snmpCommunityEntry* communities = snmpCommunityEntry::instance;
  if (!communities) return true;
  // The target keeps the community until the message is admitted.
  const OctetStr& community = target.get_security_name();
  // Goes into get_v3_info as the community and is used afterwards as the security name; the copy
  // keeps `community` intact for the log lines.
  OctetStr security_name = community;
  OctetStr context_engine_id;
  OctetStr context_name;
  OctetStr tag;
  const bool found = communities->get_v3_info(security_name, context_engine_id, context_name, tag) != 0;
  if (!found) {
    LOG_LIMITED(EVENT_LOG | 3, "RequestList: received v1/v2c request (FOUND)(community)(cid)(cname)(filter_tag): ",
                "FALSE", credential_tag(community), "", "", "");
    LOG_LIMITED(WARNING_LOG | 1, "RequestList: v1/v2c bad community (comm)(rid): ", credential_tag(community),
                pdu.get_request_id(), target.get_udp_address().get_printable());
    Counters::incInBadCommunityNames();
    authenticationFailure(context_name, target.get_address(), 0);
    return false;
  }
  LOG_MESSAGE(EVENT_LOG | 3, "RequestList: received v1/v2c request (FOUND)(community)(cid)(cname)(filter_tag): ",
              "TRUE", credential_tag(community), context_engine_id.get_printable_hex(), context_name.get_printable(),
              tag.get_printable());

  // The filter runs only with address_validation on and both target tables present; if one of the
  // three is missing, the community alone decides.
  if (address_validation && snmpTargetAddrEntry::instance && snmpTargetAddrExtEntry::instance &&
      !snmpTargetAddrExtEntry::instance->passes_filter(tag, target)) {
    LOG_LIMITED(WARNING_LOG | 1, "RequestList: unauthorized v1/v2c request (from)(rid): ",
                target.get_udp_address().get_printable(), pdu.get_request_id());
    // RFC 3584 5.2.1: no row admits the message from there.
    Counters::incInBadCommunityNames();
    authenticationFailure(context_name, target.get_address(), 0);
    return false;
  }

  pdu.set_context_engine_id(context_engine_id);
  pdu.set_context_name(context_name);
  pdu.set_security_level(SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
  // Any version other than version1 gets the v2c model.
  target.set_security_model(target.get_version() == version1 ? SNMP_SECURITY_MODEL_V1 : SNMP_SECURITY_MODEL_V2);
  // Replaces the community held by the target, so it has to follow the last use of `community`.
  target.set_security_name(security_name);
  return true;
}

// A SET needs the write community, while other PDU types accept either one. A SET with the read
// community counts as a bad use, an unknown community is not counted here, and if both communities
// are equal the SET passes at the first test.
bool RequestList::community_ok(int pduType, const OctetStr& community) {
  if (pduType == sNMP_PDU_SET) {
    if (community == *write_community) return true;
    if (community == *read_community) Counters::incInBadCommunityUses();
    return false;
  }
  return community == *read_community || community == *write_community;
}

// Sends the notification only if every test passes. The limiter comes last, so failures dropped by
// the earlier tests use up none of its allowance.
void RequestList::authenticationFailure(const OctetStr& context, const GenAddress& from, int code) {
  if (code == SNMPv3_MP_NOT_IN_TIME_WINDOW) return;
  snmpEnableAuthenTraps* enabled = snmpEnableAuthenTraps::instance;
  // In SNMPv2-MIB the value 1 means enabled and 2 disabled.
  if (!enabled || enabled->get_state() != 1) return;
  Mib* mib = Mib::instance;
  if (!mib) return;
  uint64_t suppressed = 0;
  // `suppressed` is filled in by the limiter and logged with the next notification that gets
  // through.
  if (!auth_failure_notifications().admit(suppressed)) return;
  LOG_MESSAGE(EVENT_LOG | 2, "RequestList: authentication failure (from)(code)(suppressed before)",
              from.get_printable(), code, suppressed);
  (void)mib->notify(context, Oidx(authenticationFailureOid), nullptr, 0, UptimeClock::now());
}

}  // namespace tessal
