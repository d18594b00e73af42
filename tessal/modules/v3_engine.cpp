/*
 * Answers GETs for the SNMP engine scalars and the message-processing counters from the running
 * v3MP and its USM. A leaf fetches the current figure when it is asked, stores it in its cell and
 * lets MibLeaf reply. The groups pass the engine found at construction to their leaves; a leaf
 * given null looks for the process-wide one again at each GET. A missing engine is therefore
 * logged but not fatal, and one created later is picked up. A pointer that was given must stay
 * valid for as long as the leaf serves requests.
 */
#include "tessal/modules/v3_engine.h"

#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/usm.h"
#include "tessal/snmp/v3mp.h"

namespace tessal {

namespace {

// The engine a scalar reads: the one it was given, else the current one.
const v3MP* engine_or_current(const v3MP* mp) { return mp ? mp : v3MP::I; }

// Null when there is no v3MP to ask; local_time then returns false and leaves its outputs
// untouched.
const USM* usm_or_current(const USM* usm) {
  if (usm) return usm;
  const v3MP* mp = v3MP::I;
  return mp ? mp->get_usm() : nullptr;
}

// Engine boots and time, or false when there is no USM to ask.
bool local_time(const USM* usm, unsigned int& boots, unsigned int& time) {
  const USM* u = usm_or_current(usm);
  if (!u) return false;
  u->get_local_time(boots, time);
  return true;
}

}  // namespace

// ---- snmpEngine scalars -------------------------------------------------------------

V3SnmpEngineID::V3SnmpEngineID(const v3MP* m) : MibLeaf(Oidx(oidSnmpEngineID), READONLY, new OctetStr()), mp(m) {}
MibEntry* V3SnmpEngineID::clone() { return new V3SnmpEngineID(*this); }

void V3SnmpEngineID::get_request(Request* req, int index) {
  // Without an engine the cell keeps its last value, which is the empty string at first.
  if (const v3MP* engine = engine_or_current(mp)) set_value(engine->get_local_engine_id());
  MibLeaf::get_request(req, index);
}

V3SnmpEngineBoots::V3SnmpEngineBoots(const USM* u)
    : MibLeaf(Oidx(oidSnmpEngineBoots), READONLY, new SnmpInt32(0)), usm(u) {}
MibEntry* V3SnmpEngineBoots::clone() { return new V3SnmpEngineBoots(*this); }

void V3SnmpEngineBoots::get_request(Request* req, int index) {
  unsigned int boots = 0;
  // get_local_time delivers both figures together; the time is not used here.
  unsigned int time = 0;
  // The MIB type is a signed 32-bit integer, hence the cast from the unsigned count.
  if (local_time(usm, boots, time)) set_value(SnmpInt32(static_cast<int32_t>(boots)));
  MibLeaf::get_request(req, index);
}

V3SnmpEngineTime::V3SnmpEngineTime(const USM* u)
    : MibLeaf(Oidx(oidSnmpEngineTime), READONLY, new SnmpInt32(0)), usm(u) {}
MibEntry* V3SnmpEngineTime::clone() { return new V3SnmpEngineTime(*this); }

void V3SnmpEngineTime::get_request(Request* req, int index) {
  unsigned int boots = 0;
  unsigned int time = 0;
  // As for the boots, a failed lookup leaves the last value in the cell, 0 at the start.
  if (local_time(usm, boots, time)) set_value(SnmpInt32(static_cast<int32_t>(time)));
  MibLeaf::get_request(req, index);
}

// The value is a constant set at construction, so no get_request of its own is needed.
V3SnmpEngineMaxMessageSize::V3SnmpEngineMaxMessageSize()
    : MibLeaf(Oidx(oidSnmpEngineMaxMessageSize), READONLY, new SnmpInt32(kEngineMaxMessageSize)) {}
MibEntry* V3SnmpEngineMaxMessageSize::clone() { return new V3SnmpEngineMaxMessageSize(*this); }

// ---- snmpMPDStats scalars -----------------------------------------------------------

MPDGroupCounter::MPDGroupCounter(const Oidx& o, Statistic s, const v3MP* m)
    : MibLeaf(o, READONLY, new Counter32(0)), statistic(s), mp(m) {}
MibEntry* MPDGroupCounter::clone() { return new MPDGroupCounter(*this); }

// One class serves the three counters, and the statistic chosen at construction selects the
// getter. With no engine the cell is left as it was instead of being reset to 0.
void MPDGroupCounter::get_request(Request* req, int index) {
  if (const v3MP* engine = engine_or_current(mp)) {
    // Stays 0 if the statistic matches none of the cases.
    uint32_t count = 0;
    switch (statistic) {
      case unknownSecurityModels: count = engine->get_stats_unknown_security_models(); break;
      case invalidMsgs: count = engine->get_stats_invalid_msgs(); break;
      case unknownPDUHandlers: count = engine->get_stats_unknown_pdu_handlers(); break;
    }
    set_value(Counter32(count));
  }
  MibLeaf::get_request(req, index);
}

MPDGroupSnmpUnknownSecurityModels::MPDGroupSnmpUnknownSecurityModels(const v3MP* m)
    : MPDGroupCounter(Oidx(oidSnmpUnknownSecurityModels), unknownSecurityModels, m) {}

MPDGroupSnmpInvalidMsgs::MPDGroupSnmpInvalidMsgs(const v3MP* m)
    : MPDGroupCounter(Oidx(oidSnmpInvalidMsgs), invalidMsgs, m) {}

MPDGroupSnmpUnknownPDUHandlers::MPDGroupSnmpUnknownPDUHandlers(const v3MP* m)
    : MPDGroupCounter(Oidx(oidSnmpUnknownPDUHandlers), unknownPDUHandlers, m) {}

// ---- Groups ------------------------------------------------------------------------------

V3SnmpEngine::V3SnmpEngine() : MibGroup(Oidx(oidSnmpEngine)) {
  const v3MP* mp = v3MP::I;
  const USM* usm = mp ? mp->get_usm() : nullptr;
  // A null usm covers both a missing v3MP and a v3MP without a USM. The leaves are added in either
  // case, so the group has the same shape with or without an engine.
  if (!usm) LOG_MESSAGE(ERROR_LOG | 0, "V3SnmpEngine: v3MP must be initialized before this MibGroup");
  add(new V3SnmpEngineID(mp));
  add(new V3SnmpEngineBoots(usm));
  add(new V3SnmpEngineTime(usm));
  add(new V3SnmpEngineMaxMessageSize());
}

MPDGroup::MPDGroup() : MibGroup(Oidx(oidSnmpMPDStats)) {
  const v3MP* mp = v3MP::I;
  if (!mp) LOG_MESSAGE(ERROR_LOG | 0, "MPDGroup: v3MP must be initialized before this MibGroup");
  add(new MPDGroupSnmpUnknownSecurityModels(mp));
  add(new MPDGroupSnmpInvalidMsgs(mp));
  add(new MPDGroupSnmpUnknownPDUHandlers(mp));
}

}  // namespace tessal
