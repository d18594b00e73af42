// Access for the communities and users of the options: the view "full"
// and one VACM group each. Runs once after the stored configuration is loaded.
#pragma once

#include "tessal/app/agent.h"

namespace tessal {
class Vacm;
}

namespace tessal::app {

inline constexpr const char* kFullView = "full";
inline constexpr const char* kFullViewSubtree = "1.3.6.1";

// The group a community or user of that level and mode belongs to.
const char* community_group(AccessMode mode);
const char* user_group(int security_level, AccessMode mode);

// Adds the view "full" over 1.3.6.1 unless stored; gives every standard
// group its access entry (read and notify access to "full", write access for
// the rw groups): replaced for the groups the options use, added when missing
// for the others; then, for each community (security models 1 and 2) and each
// user (USM, at the level its protocols give), replaces the group membership
// an earlier run stored. Memberships the options do not name stay as stored.
// Everything is non-volatile, so it is saved with the VACM tables.
void seed_vacm(Vacm& vacm, const AgentOptions& options);

}  // namespace tessal::app
