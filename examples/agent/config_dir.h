// The agent's configuration directory: created owner-only when missing, and the
// path prefix the persistence files and the boot counter file go under.
#pragma once

#include <string>

namespace tessal::example {

// Creates `dir` (and missing parents) with mode 0700 unless it exists.
// True with `prefix` = dir ending in '/'; false with `error` set when the
// path exists but is no directory or cannot be created.
[[nodiscard]] bool prepare_config_dir(const std::string& dir, std::string& prefix, std::string& error);

}  // namespace tessal::example
