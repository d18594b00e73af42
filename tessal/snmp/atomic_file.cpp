#include "tessal/snmp/atomic_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// A write past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the
// process. While this guard lives the signal is blocked for the calling
// thread, so the write fails with EFBIG instead; a SIGXFSZ our write raised is
// taken back before the old mask returns. One that was pending before stays.
class FileSizeSignalGuard {
 public:
  FileSizeSignalGuard() {
    sigemptyset(&xfsz_);
    sigaddset(&xfsz_, SIGXFSZ);
    blocked_ = pthread_sigmask(SIG_BLOCK, &xfsz_, &previous_) == 0;
    was_pending_ = pending();
  }
  ~FileSizeSignalGuard() {
    if (!blocked_) return;
    if (!was_pending_ && pending()) {
      const timespec no_wait{};
      (void)sigtimedwait(&xfsz_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  FileSizeSignalGuard(const FileSizeSignalGuard&) = delete;
  FileSizeSignalGuard& operator=(const FileSizeSignalGuard&) = delete;

 private:
  static bool pending() {
    sigset_t set;
    sigemptyset(&set);
    return sigpending(&set) == 0 && sigismember(&set, SIGXFSZ) == 1;
  }

  sigset_t xfsz_;
  sigset_t previous_;
  bool blocked_ = false;
  bool was_pending_ = false;
};

bool write_all(int fd, const unsigned char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string parent_folder(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename is durable only once the folder's entry is on disk too; a
// failure here does not undo the replacement, so it is only logged.
bool sync_parent_folder(const std::string& path) {
  const std::string folder = parent_folder(path);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (!synced) LOG_MESSAGE(WARNING_LOG | 2, "AtomicFile: cannot sync folder (folder) (errno)", folder, errno);
  if (fd >= 0) ::close(fd);
  return synced;
}

AtomicWriteResult write_temporary_beside(const std::string& path, const void* data, std::size_t len,
                                         std::string& temp) {
  temp.clear();
  if (path.empty() || (data == nullptr && len != 0)) return AtomicWriteResult::create_failed;
  std::vector<char> name(path.begin(), path.end());
  const std::string suffix = std::string(kTemporarySuffix) + std::string(kTemporaryUniqueLength, 'X');
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');

  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    LOG_MESSAGE(ERROR_LOG | 1, "AtomicFile: cannot create temporary file (file) (errno)", path, errno);
    return AtomicWriteResult::create_failed;
  }
  bool written = false;
  int write_errno = 0;
  {
    const FileSizeSignalGuard guard;
    written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && write_all(fd, static_cast<const unsigned char*>(data), len) &&
              ::fsync(fd) == 0;
    write_errno = errno;
  }
  if (::close(fd) != 0) written = false;
  if (!written) {
    LOG_MESSAGE(ERROR_LOG | 1, "AtomicFile: cannot write temporary file (file) (errno)", name.data(), write_errno);
    ::unlink(name.data());
    return AtomicWriteResult::write_failed;
  }
  temp = name.data();
  return AtomicWriteResult::ok;
}

AtomicWriteResult write_file_atomically(const char* path, const void* data, std::size_t len) {
  if (path == nullptr || *path == '\0') return AtomicWriteResult::create_failed;
  std::string temp;
  const AtomicWriteResult written = write_temporary_beside(path, data, len, temp);
  if (written != AtomicWriteResult::ok) return written;
  if (::rename(temp.c_str(), path) != 0) {
    LOG_MESSAGE(ERROR_LOG | 1, "AtomicFile: cannot replace file (file) (errno)", path, errno);
    ::unlink(temp.c_str());
    return AtomicWriteResult::rename_failed;
  }
  (void)sync_parent_folder(path);
  return AtomicWriteResult::ok;
}

}  // namespace tessal
