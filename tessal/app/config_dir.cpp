/*
 * Turns the configured directory into a checked path prefix for the agent's stored files.
 * prepare_config_dir creates what is missing and hands back the prefix; check_config_dir_access
 * takes that prefix, appends file names to it directly, and judges the directory's mode bits. Both
 * report through strings and a bool, and neither prints or changes the mode of an existing
 * directory.
 */
#include "tessal/app/config_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessal::app {

namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A persistence file of a table without rows is its empty block (0x30 0x00):
// no keys in it yet.
constexpr off_t kEmptyTableFileSize = 2;

// The first of `files` under `prefix` that holds more than an empty table.
std::string first_file_with_keys(const std::string& prefix, const std::vector<std::string>& files) {
  for (const std::string& name : files) {
    struct stat st {};
    // A name that stat cannot find is passed over, so a fresh directory yields the empty string.
    if (::stat((prefix + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kEmptyTableFileSize)
      return prefix + name;
  }
  return "";
}

std::string mode_text(mode_t mode) {
  char text[8];
  // The mask drops the file type bits: 040775 becomes "0775".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

bool prepare_config_dir(const std::string& dir, std::string& prefix, std::string& error) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Each missing component in turn, so a/b/c works on a fresh machine.
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    // Searching from 1 skips a leading slash: "/a/b" gives "/a", then, with at == npos, the whole
    // "/a/b".
    const std::string part = path.substr(0, at);
    // EEXIST is let through because something may have appeared since the stat; the check after
    // the loop decides whether it is a directory.
    if (!is_directory(part) && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot create the config directory " + part + ": " + std::strerror(errno);
      return false;
    }
    if (at == std::string::npos) break;
  }
  if (!is_directory(path)) {
    error = "the config directory " + path + " is not a directory";
    return false;
  }
  prefix = path == "/" ? path : path + "/";
  return true;
}

bool check_config_dir_access(const std::string& prefix, const std::vector<std::string>& key_files,
                             std::string& warning, std::string& error) {
  warning.clear();
  struct stat st {};
  if (::stat(prefix.c_str(), &st) != 0) {
    error = "cannot look at the config directory " + prefix + ": " + std::strerror(errno);
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  const std::string who = (st.st_mode & S_IWOTH) ? "every user" : "its group";
  const std::string keys = first_file_with_keys(prefix, key_files);
  // With keys present, mode 0777 is refused, while 0775 only gets the warning below.
  if ((st.st_mode & S_IWOTH) && !keys.empty()) {
    error = "the config directory " + prefix + " (mode " + mode_text(st.st_mode) + ") can be written by " + who +
            " and holds keys (" + keys + "); make it owner-only (chmod 700) before starting";
    return false;
  }
  warning = "the config directory " + prefix + " (mode " + mode_text(st.st_mode) + ") can be written by " + who +
            ", who can change the agent's users and access rules; make it owner-only (chmod 700)";
  return true;
}

}  // namespace tessal::app
