/*
 * Serves USM error statistics as read-only scalars by reading live counts from the security
 * module. A subclass supplies an OID and a pointer to a USM getter; the shared base calls that
 * getter on a GET, stores the result in the leaf and lets the leaf answer. The group looks up the
 * USM a single time, in its constructor, and hands the same pointer to its leaves. So v3MP has to
 * exist before the group is built: created later, it is not picked up and the counters go on
 * reading 0.
 */
#include "tessal/modules/usm_stats.h"

#include "tessal/modules/usm_user_columns.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/usm.h"
#include "tessal/snmp/v3mp.h"

namespace tessal {

UsmStatsCounter::UsmStatsCounter(const Oidx& o, const USM* u, Reader r)
    : MibLeaf(o, READONLY, new Counter32(0)), usm(u), reader(r) {}

MibEntry* UsmStatsCounter::clone() { return new UsmStatsCounter(*this); }

void UsmStatsCounter::get_request(Request* req, int index) {
  // The cell must be refreshed before the base call, which answers from it.
  replace_value(new Counter32(usm ? (usm->*reader)() : 0));
  MibLeaf::get_request(req, index);
}

UsmStatsUnsupportedSecLevels::UsmStatsUnsupportedSecLevels(const USM* u)
    : UsmStatsCounter(Oidx(oidUsmStatsUnsupportedSecLevels), u, &USM::get_stats_unsupported_sec_levels) {}

UsmStatsNotInTimeWindows::UsmStatsNotInTimeWindows(const USM* u)
    : UsmStatsCounter(Oidx(oidUsmStatsNotInTimeWindows), u, &USM::get_stats_not_in_time_windows) {}

UsmStatsUnknownUserNames::UsmStatsUnknownUserNames(const USM* u)
    : UsmStatsCounter(Oidx(oidUsmStatsUnknownUserNames), u, &USM::get_stats_unknown_user_names) {}

UsmStatsUnknownEngineIDs::UsmStatsUnknownEngineIDs(const USM* u)
    : UsmStatsCounter(Oidx(oidUsmStatsUnknownEngineIDs), u, &USM::get_stats_unknown_engine_ids) {}

UsmStatsWrongDigests::UsmStatsWrongDigests(const USM* u)
    : UsmStatsCounter(Oidx(oidUsmStatsWrongDigests), u, &USM::get_stats_wrong_digests) {}

UsmStatsDecryptionErrors::UsmStatsDecryptionErrors(const USM* u)
    : UsmStatsCounter(Oidx(oidUsmStatsDecryptionErrors), u, &USM::get_stats_decryption_errors) {}

namespace {

// Null is a legal result: the group is still built with its six leaves, and get_request checks the
// pointer before calling through it.
const USM* process_usm() {
  if (v3MP::I) return v3MP::I->get_usm();
  LOG_MESSAGE(ERROR_LOG | 0, "MPDGroup: v3MP must be initialized before this MibGroup");
  return nullptr;
}

}  // namespace

UsmStats::UsmStats() : MibGroup(Oidx(oidUsmStats)) {
  const USM* usm = process_usm();
  add(new UsmStatsUnsupportedSecLevels(usm));
  add(new UsmStatsNotInTimeWindows(usm));
  add(new UsmStatsUnknownUserNames(usm));
  add(new UsmStatsUnknownEngineIDs(usm));
  add(new UsmStatsWrongDigests(usm));
  add(new UsmStatsDecryptionErrors(usm));
}

}  // namespace tessal
