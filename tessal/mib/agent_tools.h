// AgentTools: small file helpers shared by the persistence code of entries
// and groups. Each call is one pass over the file, no hidden buffers.
#pragma once

#include <cstdio>
#include <vector>

namespace tessal {

// File helpers for the persistence code of entries and groups.
class AgentTools {
 public:
  // Size of an open file: seeks to the end, reads the position, seeks back
  // to where it was. -1 when the file cannot be positioned.
  static long file_size(FILE* file);

  // Reads the whole file at `path` into `data` (resized to the file size).
  // False, with `data` empty, when the file cannot be opened, is empty or
  // cannot be read whole. The file is closed on every path.
  [[nodiscard]] static bool read_file(const char* path, std::vector<char>& data);
};

}  // namespace tessal
