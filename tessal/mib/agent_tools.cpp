/*
 * Loads a whole regular file into memory under a byte limit and tells the caller which of several
 * outcomes occurred. The overload with a limit opens the path, checks type and size on the open
 * descriptor, and hands that descriptor to read_all, which treats the size only as a first guess.
 * Failures leave through one helper that empties the vector and stores the errno, so partial
 * contents never accompany a failing status. The two-argument overload reduces the status to a
 * bool, so an empty file gives false there.
 */
#include "tessal/mib/agent_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tessal {

namespace {

// Closes a descriptor on every path out of read_file.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

using ReadStatus = AgentTools::ReadStatus;

// Room added when a file holds more than its stat size said.
constexpr std::size_t kGrowth = 64 * 1024;

ReadStatus fail(ReadStatus status, std::vector<char>& data, int* error, int errno_value) {
  data.clear();
  if (error) *error = errno_value;
  return status;
}

// Reads up to `limit` + 1 bytes: a file that grew past its stat size is
// caught as too large instead of being read without bound.
ReadStatus read_all(int fd, std::size_t expected, std::size_t limit, std::vector<char>& data, int* error) {
  data.resize(expected);
  std::size_t have = 0;
  for (;;) {
    // A full buffer must grow before the next read, because a read of zero bytes returns 0 and
    // would look like the end of the file. With a limit of 100 and a stat size of 100, the buffer
    // becomes 101 bytes: a read of 0 then confirms the end, while one more byte makes `have` 101
    // and the file too large.
    if (have == data.size()) {
      if (have > limit) return fail(ReadStatus::too_large, data, error, 0);
      data.resize(std::min(have + kGrowth, limit + 1));  // bytes beyond the stat size
    }
    const ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ReadStatus::unreadable, data, error, errno);
    }
    have += static_cast<std::size_t>(n);
  }
  // The file may have shrunk since its size was taken, so the unused tail is cut off.
  data.resize(have);
  if (have > limit) return fail(ReadStatus::too_large, data, error, 0);
  return have == 0 ? ReadStatus::empty : ReadStatus::ok;
}

}  // namespace

long AgentTools::file_size(FILE* file) {
  if (!file) return -1;
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(file);
  // The caller's position has to be restored; if that fails the result is -1 even though the size
  // is known.
  if (std::fseek(file, here, SEEK_SET) != 0) return -1;
  return size;
}

AgentTools::ReadStatus AgentTools::read_file(const char* path, std::vector<char>& data, std::size_t limit,
                                             int* error) {
  data.clear();
  if (error) *error = 0;
  if (!path) return fail(ReadStatus::missing, data, error, ENOENT);
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // Only ENOENT counts as missing; a refused permission, for example, is reported as unreadable.
  if (fd.get() < 0) {
    const int why = errno;
    return fail(why == ENOENT ? ReadStatus::missing : ReadStatus::unreadable, data, error, why);
  }
  struct stat st {};
  // Asking the descriptor rather than the path ties type and size to the file that is read, even
  // if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail(ReadStatus::unreadable, data, error, errno);
  if (!S_ISREG(st.st_mode)) return fail(ReadStatus::not_regular, data, error, 0);
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
    return fail(ReadStatus::too_large, data, error, 0);
  return read_all(fd.get(), static_cast<std::size_t>(st.st_size), limit, data, error);
}

bool AgentTools::read_file(const char* path, std::vector<char>& data) {
  return read_file(path, data, kDefaultReadLimit) == ReadStatus::ok;
}

const char* AgentTools::describe(ReadStatus status) {
  switch (status) {
    case ReadStatus::ok: return "read";
    case ReadStatus::missing: return "does not exist";
    case ReadStatus::empty: return "is empty";
    case ReadStatus::not_regular: return "is not a regular file (a directory or special file)";
    case ReadStatus::too_large: return "is larger than the limit for its data";
    case ReadStatus::unreadable: return "cannot be read";
  }
  return "cannot be read";
}

}  // namespace tessal
