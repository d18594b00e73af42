// Keeping a damaged persistence file beside itself, so that the next save,
// which replaces the file with what could be loaded, does not destroy the
// only copy of what could not. The kept file is named `path` +
// ".damaged-" + the UTC time as YYYYMMDDThhmmss (+ "-N" when that name is
// taken) and is readable by the owner only: it may hold keys.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace tessal {

// The name a file damaged at `when` is kept under, `attempt` 0 first.
std::string damaged_file_name(const std::string& path, std::time_t when, int attempt);

// Writes `bytes` (the file as it was read) to a new kept file; the damaged
// file itself stays where it is. The kept name, or "" with `error` set to
// the errno of the failure.
std::string keep_damaged_copy(const std::string& path, const std::vector<char>& bytes, int& error);

// Renames `path` (a file that could not be read: too large, a directory,
// unreadable) to a kept name, made owner-only. The kept name, or "" with
// `error` set.
std::string move_damaged_aside(const std::string& path, int& error);

}  // namespace tessal
