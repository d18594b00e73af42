// AgentTools: small file helpers shared by the persistence code of entries
// and groups. Each call is one pass over the file, no hidden buffers.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

namespace tessal {

// File helpers for the persistence code of entries and groups.
class AgentTools {
 public:
  // What read_file found at a path.
  enum class ReadStatus {
    ok,           // the whole file is in `data`
    missing,      // no such file
    empty,        // a regular file of 0 bytes
    not_regular,  // a directory, FIFO, device or socket
    too_large,    // more bytes than the caller's limit
    unreadable,   // opening or reading failed (errno tells why)
  };

  // Larger files are refused unless the caller gives another limit: no
  // persistence file of the library comes near it, and reading one costs
  // its size in memory.
  static constexpr std::size_t kDefaultReadLimit = std::size_t{64} << 20;

  // Size of an open file: seeks to the end, reads the position, seeks back
  // to where it was. -1 when the file cannot be positioned.
  static long file_size(FILE* file);

  // Reads the whole regular file at `path` into `data`, at most `limit`
  // bytes. Anything that is not a regular file is refused before a byte is
  // read (a FIFO does not block the caller), so is a file whose size is
  // above `limit`. `data` is empty unless the result is ok. The file is
  // closed on every path; `error` is the errno of an unreadable file.
  [[nodiscard]] static ReadStatus read_file(const char* path, std::vector<char>& data, std::size_t limit,
                                            int* error = nullptr);
  // read_file with kDefaultReadLimit; true only for ReadStatus::ok.
  [[nodiscard]] static bool read_file(const char* path, std::vector<char>& data);

  // A few words on a status, for log messages ("is a directory or other
  // special file", ...).
  static const char* describe(ReadStatus status);
};

}  // namespace tessal
