/*
 * Puts a damaged file under a timestamped name beside the original, either by writing out bytes
 * already read or by renaming the file itself. Both ways take the time once and then try attempt
 * numbers from 0 to 99, moving on only when a name is already taken. Any other failure ends the
 * search and reaches the caller as an errno with an empty name.
 */
#include "tessal/mib/damaged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tessal {

namespace {

// Kept names tried before giving up (several damaged loads in one second).
constexpr int kAttempts = 100;

bool write_all(int fd, const std::vector<char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Renames without replacing an existing file.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Other errors, EEXIST among them, go back to the caller with errno untouched; only a missing
  // feature leads to the check and plain rename below.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without RENAME_NOREPLACE: the agent's own folder, where
  // nobody else creates kept names.
  struct stat st {};
  // lstat makes even a dangling symbolic link count as a taken name.
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace

std::string damaged_file_name(const std::string& path, std::time_t when, int attempt) {
  // Time 0 with attempt 0 gives `path` + ".damaged-19700101T000000"; attempt 2 appends "-2".
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string name = path + ".damaged-" + stamp;
  if (attempt > 0) name += "-" + std::to_string(attempt);
  return name;
}

std::string keep_damaged_copy(const std::string& path, const std::vector<char>& bytes, int& error) {
  const std::time_t now = std::time(nullptr);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = damaged_file_name(path, now, attempt);
    // O_EXCL makes the name check and the creation one step, so an earlier kept file is never
    // overwritten.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = errno;
      return "";
    }
    // The mode given to open is reduced by the umask, so fchmod sets it exactly. The name is
    // returned only after fsync succeeds, and errno is saved before close and unlink can change
    // it.
    const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    error = written ? 0 : errno;
    ::close(fd);
    if (written) return name;
    ::unlink(name.c_str());
    return "";
  }
  error = EEXIST;
  return "";
}

std::string move_damaged_aside(const std::string& path, int& error) {
  const std::time_t now = std::time(nullptr);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = damaged_file_name(path, now, attempt);
    if (rename_no_replace(path, name) != 0) {
      if (errno == EEXIST) continue;
      error = errno;
      return "";
    }
    // Owner-only; a symbolic link is left alone (chmod would reach its target).
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
      (void)::chmod(name.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600);
    error = 0;
    return name;
  }
  error = EEXIST;
  return "";
}

}  // namespace tessal
