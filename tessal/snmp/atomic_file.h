// Atomic whole-file replacement (temporary file in the same folder, 0600, fsync, rename).
// Cost: one create, write, fsync and rename per call; a crash leaves the old or the new file.
#pragma once

#include <cstddef>
#include <string>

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

// The suffix of a temporary file beside `path`: ".tmp" and six characters
// that make the name unique.
inline constexpr const char* kTemporarySuffix = ".tmp";
inline constexpr std::size_t kTemporaryUniqueLength = 6;

// Writes `len` octets of `data` to a new temporary file beside `path`
// (`path` + ".tmpXXXXXX", mode 0600), synced to disk, and sets `temp` to its
// name. A write beyond the file size limit fails here like a full disk: the
// SIGXFSZ it raises is taken back instead of ending the process. On failure
// nothing is left behind and `temp` is empty.
[[nodiscard]] AtomicWriteResult write_temporary_beside(const std::string& path, const void* data,
                                                       std::size_t len, std::string& temp);

// Makes renames and removals in the folder of `path` durable. False (logged)
// when the folder cannot be synced.
bool sync_parent_folder(const std::string& path);

// The folder part of `path` ("." when there is none).
std::string parent_folder(const std::string& path);

}  // namespace tessal
