// tessal-agent's configuration file (--config FILE): a TOML file whose keys
// are the command-line options without their leading "--". The file is
// turned into the same option arguments the command line gives, so every
// value goes through the option's own parser. O(file size).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessal::app {

// One option with its value, from the command line or the file.
struct OptionArgument {
  std::string name;    // "--port"
  std::string value;   // "16161"
  std::string origin;  // "" for the command line, "FILE:LINE" for the file
};

// The TOML type a key's values must have.
enum class FileValueKind { text, integer };

// One key of the file. A repeatable key takes an array (or one value); each
// element becomes one argument of the option "--" + key.
struct FileKey {
  std::string_view key;
  FileValueKind kind;
  bool repeatable;
};

// Every key the file may hold.
const std::vector<FileKey>& config_file_keys();

// Files larger than this are refused: a configuration file is a few lines.
constexpr std::size_t kMaxConfigFileSize = 1 << 20;

// Reads `path` into option arguments in the order of their lines. False with
// `error` set to one line naming the file, the line and the problem (never a
// value that may be a passphrase). `warning` is set (else left empty) when the
// file is readable by its group or by others.
[[nodiscard]] bool read_config_file(const std::string& path, std::vector<OptionArgument>& arguments,
                                    std::string& error, std::string& warning);

}  // namespace tessal::app
