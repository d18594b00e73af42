// Whole-file replacement for files the library writes (boot counter, stored
// data): a temporary file in the same folder, owner-only, flushed to disk and
// renamed over the target, so a crash leaves either the old or the new file.
// Cost: one file create, write, fsync and rename per call.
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
