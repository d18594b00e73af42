// The agent's configuration directory: created owner-only when missing, and the
// path prefix the persistence files and the boot counter file go under.
#pragma once

#include <string>
#include <vector>

namespace tessal::app {

// Creates `dir` (and missing parents) with mode 0700 unless it exists.
// True with `prefix` = dir ending in '/'; false with `error` set when the
// path exists but is no directory or cannot be created.
[[nodiscard]] bool prepare_config_dir(const std::string& dir, std::string& prefix, std::string& error);

// Whether others may change what the agent loads from `prefix` (a prepared
// directory): anyone who can write the directory can replace its files and
// with them the agent's users, keys and access rules. A directory that
// others (group or world) can write gives `warning`; one that the world can
// write and that holds keys (one of `key_files`, not just an empty table)
// is refused with `error`, as ssh refuses key files others can change.
[[nodiscard]] bool check_config_dir_access(const std::string& prefix, const std::vector<std::string>& key_files,
                                           std::string& warning, std::string& error);

}  // namespace tessal::app
