#include "tessal/app/vacm_seed.h"

#include "tessal/mib/tc_storage.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/constants.h"

namespace tessal::app {

namespace {

constexpr int kViewIncluded = 1;

// Group names by security level (1..3) and mode.
constexpr const char* kUserGroups[3][2] = {
    {"usm-noAuthNoPriv-ro", "usm-noAuthNoPriv-rw"},
    {"usm-authNoPriv-ro", "usm-authNoPriv-rw"},
    {"usm-authPriv-ro", "usm-authPriv-rw"},
};

int mode_slot(AccessMode mode) { return mode == AccessMode::read_write ? 1 : 0; }

OctetStr octets(const std::string& s) {
  return OctetStr(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// The group's access entry for one security model and level, in the default
// context. `replace`: exactly as the mode asks (an earlier one is replaced);
// otherwise only added when missing, so a stored entry stays as it was.
void set_access(Vacm& vacm, const char* group, int model, int level, AccessMode mode, bool replace,
                const OctetStr& context = OctetStr("")) {
  const OctetStr full(kFullView);
  const OctetStr write = mode == AccessMode::read_write ? full : OctetStr("");
  if (replace) vacm.deleteAccessEntry(OctetStr(group), context, model, level);
  vacm.addNewAccessEntry(OctetStr(group), context, model, level, vacmContextMatch_exact, full, write, full,
                         storageType_nonVolatile);
}

// A community mapped to a context reads (and, rw, writes) that context: the
// context is served and its group has an access entry there.
void set_context_access(Vacm& vacm, const CommunitySpec& community) {
  if (community.context.empty()) return;
  const OctetStr context = octets(community.context);
  vacm.addNewContext(context);
  for (const int model : {SNMP_SECURITY_MODEL_V1, SNMP_SECURITY_MODEL_V2}) {
    set_access(vacm, community_group(community.mode), model, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV, community.mode, true,
               context);
  }
}

// The access entries of every standard group: replaced for the groups the
// options use, added when missing for the others, so that a community or user
// a manager adds over SNMP can join any of them.
void set_group_access(Vacm& vacm, const AgentOptions& options) {
  for (const AccessMode mode : {AccessMode::read_only, AccessMode::read_write}) {
    bool used = false;
    for (const CommunitySpec& c : options.communities) used = used || c.mode == mode;
    for (const int model : {SNMP_SECURITY_MODEL_V1, SNMP_SECURITY_MODEL_V2}) {
      set_access(vacm, community_group(mode), model, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV, mode, used);
    }
    for (int level = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV; level <= SNMP_SECURITY_LEVEL_AUTH_PRIV; ++level) {
      used = false;
      for (const UserSpec& u : options.users) used = used || (u.mode == mode && u.security_level() == level);
      set_access(vacm, user_group(level, mode), SNMP_SECURITY_MODEL_USM, level, mode, used);
    }
  }
}

void set_membership(Vacm& vacm, int model, const std::string& name, const char* group) {
  vacm.deleteGroup(model, octets(name));
  vacm.addNewGroup(model, octets(name), OctetStr(group), storageType_nonVolatile);
}

}  // namespace

const char* community_group(AccessMode mode) {
  return mode == AccessMode::read_write ? "community-rw" : "community-ro";
}

const char* user_group(int security_level, AccessMode mode) {
  const int level = security_level < SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV  ? SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV
                    : security_level > SNMP_SECURITY_LEVEL_AUTH_PRIV ? SNMP_SECURITY_LEVEL_AUTH_PRIV
                                                                       : security_level;
  return kUserGroups[level - 1][mode_slot(mode)];
}

void seed_vacm(Vacm& vacm, const AgentOptions& options) {
  vacm.addNewView(OctetStr(kFullView), Oidx(kFullViewSubtree), OctetStr(""), kViewIncluded,
                  storageType_nonVolatile);
  set_group_access(vacm, options);
  for (const CommunitySpec& c : options.communities) {
    for (const int model : {SNMP_SECURITY_MODEL_V1, SNMP_SECURITY_MODEL_V2}) {
      set_membership(vacm, model, c.name, community_group(c.mode));
    }
    set_context_access(vacm, c);
  }
  for (const UserSpec& u : options.users) {
    set_membership(vacm, SNMP_SECURITY_MODEL_USM, u.name, user_group(u.security_level(), u.mode));
  }
}

}  // namespace tessal::app
