/*
 * Creates a directory path one component at a time and turns it into the prefix that file names
 * are appended to; failures come back as false with a message.
 */
#include "config_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tessal::example {

namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool prepare_config_dir(const std::string& dir, std::string& prefix, std::string& error) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Each missing component in turn, so a/b/c works on a fresh machine.
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    // EEXIST passes because something else may create the component between the stat and the
    // mkdir. A plain file at the full path gets through too, and is rejected after the loop.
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

}  // namespace tessal::example
