// Atomic whole-file replacement (temporary file in the same folder, 0600, fsync, rename).
// Cost: one create, write, fsync and rename per call; a crash leaves the old or the new file.
#pragma once

#include <cstddef>

namespace tessal {

enum class AtomicWriteResult {
  ok,
  create_failed,  // the temporary file could not be created
  write_failed,   // writing, flushing or closing the temporary file failed
  rename_failed,  // the temporary file could not replace the target
};

// Replaces `path` with `len` octets of `data`, mode 0600. On failure the old
// file is untouched and no temporary file is left behind.
[[nodiscard]] AtomicWriteResult write_file_atomically(const char* path, const void* data,
                                                      std::size_t len);

}  // namespace tessal
