// The boot counter file: snmpEngineBoots per local engine, one "hexEngineID boots" line each.
// Cost: each call reads the whole file (at most 1 MiB); save rewrites it atomically, 0600.
#pragma once

#include <cstddef>

#include "tessal/snmp/octet_str.h"

namespace tessal {

// Larger files are refused as not a boot counter file.
constexpr std::size_t kMaxBootCounterFileSize = 1 << 20;
// Engine IDs are at most 32 octets (RFC 3411 SnmpEngineID).
constexpr std::size_t kMaxBootCounterEngineIdLength = 32;

// Reads the boots stored for engineId into `boot`. Results:
// - SNMPv3_USM_OK: found;
// - SNMPv3_USM_FILEOPEN_ERROR: no such file (boot 0; the usual case at the
//   first start);
// - SNMPv3_USM_FILEREAD_ERROR: the file is there but cannot be opened or
//   read, or is too large (boot 0);
// - SNMPv3_USM_UNKNOWN_ENGINEID: the file is well formed but has no line
//   for this engine (boot 0);
// - SNMPv3_USM_ERROR_CONFIGFILE: no valid line for this engine, and the file
//   has malformed lines (one of them may have been this engine's) or no
//   line at all (empty: every save writes one), boot 0;
// - SNMPv3_USM_ERROR: the engine ID is empty or longer than 32 octets.
// Malformed lines are skipped (and logged); when an engine appears on
// several lines the largest boots value counts, so boots never go back.
[[nodiscard]] int getBootCounter(const char* fileName, const OctetStr& engineId,
                                 unsigned int& boot);

// Stores `boot` for engineId, keeping the lines of other engines (malformed
// lines are dropped). The file is replaced atomically and has mode 0600.
// Results: SNMPv3_USM_OK; SNMPv3_USM_ERROR (bad engine ID);
// SNMPv3_USM_FILEOPEN_ERROR / SNMPv3_USM_FILEREAD_ERROR (an existing file
// cannot be read, so it is left alone rather than losing its other engines);
// SNMPv3_USM_FILECREATE_ERROR, SNMPv3_USM_FILEWRITE_ERROR,
// SNMPv3_USM_FILERENAME_ERROR (the old file is unchanged).
[[nodiscard]] int saveBootCounter(const char* fileName, const OctetStr& engineId,
                                  unsigned int boot);

// What a result of these functions means for the file, as the end of a
// sentence that starts with its name ("... cannot be read").
const char* describe_boot_counter_status(int status);

}  // namespace tessal
