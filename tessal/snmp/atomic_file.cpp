#include "tessal/snmp/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tessal/snmp/log.h"

namespace tessal {

namespace {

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

// The rename is durable only once the folder's entry is on disk too; a
// failure here does not undo the replacement, so it is only logged.
void sync_parent_folder(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    LOG_MESSAGE(WARNING_LOG | 2, "AtomicFile: cannot sync folder (folder) (errno)", folder, errno);
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

AtomicWriteResult write_file_atomically(const char* path, const void* data, std::size_t len) {
  if (path == nullptr || *path == '\0' || (data == nullptr && len != 0)) {
    return AtomicWriteResult::create_failed;
  }
  const std::string target(path);
  std::vector<char> temp_name(target.begin(), target.end());
  const std::string suffix = ".tmpXXXXXX";
  temp_name.insert(temp_name.end(), suffix.begin(), suffix.end());
  temp_name.push_back('\0');

  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) {
    LOG_MESSAGE(ERROR_LOG | 1, "AtomicFile: cannot create temporary file (file) (errno)", path,
                errno);
    return AtomicWriteResult::create_failed;
  }
  bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
                 write_all(fd, static_cast<const unsigned char*>(data), len) && ::fsync(fd) == 0;
  const int write_errno = errno;
  if (::close(fd) != 0) written = false;
  if (!written) {
    LOG_MESSAGE(ERROR_LOG | 1, "AtomicFile: cannot write temporary file (file) (errno)",
                temp_name.data(), write_errno);
    ::unlink(temp_name.data());
    return AtomicWriteResult::write_failed;
  }
  if (::rename(temp_name.data(), path) != 0) {
    LOG_MESSAGE(ERROR_LOG | 1, "AtomicFile: cannot replace file (file) (errno)", path, errno);
    ::unlink(temp_name.data());
    return AtomicWriteResult::rename_failed;
  }
  sync_parent_folder(target);
  return AtomicWriteResult::ok;
}

}  // namespace tessal
