#include "tessal/app/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <toml++/toml.h>

namespace tessal::app {

namespace {

// One line per option that takes a value; the option is "--" + key.
const std::vector<FileKey> kFileKeys{
    {"address", FileValueKind::text, false},
    {"port", FileValueKind::integer, false},
    {"config-dir", FileValueKind::text, false},
    {"community", FileValueKind::text, true},
    {"user", FileValueKind::text, true},
    {"engine-id", FileValueKind::text, false},
    {"threads", FileValueKind::integer, false},
    {"demo-table", FileValueKind::integer, false},
    {"trap-dest", FileValueKind::text, true},
    {"trap-community", FileValueKind::text, false},
    {"proxy", FileValueKind::text, true},
    {"agentx-subagent", FileValueKind::text, false},
    {"log-level", FileValueKind::integer, false},
    {"save-mode", FileValueKind::text, false},
    {"agentx-master", FileValueKind::text, false},
};

const FileKey* find_key(std::string_view key) {
  for (const FileKey& k : kFileKeys) {
    if (k.key == key) return &k;
  }
  return nullptr;
}

const char* type_name(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "a date or time";
    default:
      return "nothing";
  }
}

struct Located {
  std::string origin;  // FILE:LINE
  uint32_t line = 0;
};

Located locate(const std::string& path, const toml::source_region& where) {
  return {path + ":" + std::to_string(where.begin.line), where.begin.line};
}

// One scalar of `key` as the option's value text, or false with `error` set.
bool scalar_value(const FileKey& key, const toml::node& node, const std::string& origin, std::string& value,
                  std::string& error) {
  if (key.kind == FileValueKind::text && node.is_string()) {
    value = node.as_string()->get();
    return true;
  }
  if (key.kind == FileValueKind::integer && node.is_integer()) {
    value = std::to_string(node.as_integer()->get());
    return true;
  }
  const char* wanted = key.kind == FileValueKind::text ? "a string" : "an integer";
  error = origin + ": " + std::string(key.key) + ": expected " + wanted +
          (key.repeatable ? std::string(" or an array of them") : std::string()) + ", got " + type_name(node.type());
  return false;
}

struct LineArgument {
  uint32_t line;
  OptionArgument argument;
};

// The problem that comes first in the file (tables keep their keys sorted,
// not in the file's order).
struct FirstProblem {
  uint32_t line = UINT32_MAX;
  std::string message;
  void note(uint32_t at, std::string text) {
    if (at < line) {
      line = at;
      message = std::move(text);
    }
  }
};

void collect_key(const std::string& path, const FileKey& key, const toml::node& node, std::vector<LineArgument>& out,
                 FirstProblem& problem) {
  const std::string option = "--" + std::string(key.key);
  const auto add = [&](const toml::node& element) {
    const Located at = locate(path, element.source());
    std::string value;
    std::string error;
    if (!scalar_value(key, element, at.origin, value, error)) {
      problem.note(at.line, error);
      return false;
    }
    out.push_back({at.line, {option, value, at.origin}});
    return true;
  };
  if (!key.repeatable || !node.is_array()) {
    add(node);
    return;
  }
  for (const toml::node& element : *node.as_array()) {
    if (!add(element)) return;
  }
}

bool collect(const std::string& path, const toml::table& table, std::vector<LineArgument>& out, std::string& error) {
  FirstProblem problem;
  for (const auto& [name, node] : table) {
    if (const FileKey* key = find_key(name.str())) {
      collect_key(path, *key, node, out, problem);
    } else {
      const Located at = locate(path, name.source());
      problem.note(at.line, at.origin + ": unknown key '" + std::string(name.str()) + "'");
    }
  }
  if (problem.message.empty()) return true;
  error = problem.message;
  return false;
}

// A file that systemd hands the service in its private credentials
// directory (LoadCredential=): only the service's user can read it there,
// whatever the mode bits say (access may be granted by an ACL, whose mask
// shows as group bits).
bool in_credentials_directory(const std::string& path) {
  const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
  if (directory == nullptr || *directory == '\0') return false;
  const std::string prefix = std::string(directory) + "/";
  return path.rfind(prefix, 0) == 0 && path.find('/', prefix.size()) == std::string::npos;
}

// The whole file, refused when it is not a regular file or too large. The
// mode is checked on the open descriptor, so it is the file that was read.
bool read_whole_file(const std::string& path, std::string& text, std::string& error, std::string& warning) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = path + ": cannot read it: " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    error = path + ": cannot read it: " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    ok = false;
  } else if (static_cast<std::size_t>(st.st_size) > kMaxConfigFileSize) {
    error = path + ": larger than " + std::to_string(kMaxConfigFileSize) + " bytes";
    ok = false;
  }
  char buffer[8192];
  // Bounded by the size limit even if the file grows while it is read.
  while (ok && text.size() <= kMaxConfigFileSize) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": cannot read it: " + std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (ok && text.size() > kMaxConfigFileSize) {
    error = path + ": larger than " + std::to_string(kMaxConfigFileSize) + " bytes";
    ok = false;
  }
  if (ok && (st.st_mode & (S_IRGRP | S_IROTH)) != 0 && !in_credentials_directory(path)) {
    warning = path + " is readable by group or others and may hold passphrases (chmod 600 it)";
  }
  return ok;
}

}  // namespace

const std::vector<FileKey>& config_file_keys() { return kFileKeys; }

bool read_config_file(const std::string& path, std::vector<OptionArgument>& arguments, std::string& error,
                      std::string& warning) {
  std::string text;
  if (!read_whole_file(path, text, error, warning)) return false;
  toml::table table;
  try {
    table = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    std::string description(e.description());
    std::replace(description.begin(), description.end(), '\n', ' ');  // one line
    error = locate(path, e.source()).origin + ": " + description;
    warning.clear();
    return false;
  }
  std::vector<LineArgument> found;
  if (!collect(path, table, found, error)) {
    warning.clear();
    return false;
  }
  // Tables keep their keys sorted; the options follow the file's lines, so
  // the first bad value reported is the first in the file.
  std::stable_sort(found.begin(), found.end(),
                   [](const LineArgument& a, const LineArgument& b) { return a.line < b.line; });
  for (LineArgument& f : found) arguments.push_back(std::move(f.argument));
  return true;
}

}  // namespace tessal::app
