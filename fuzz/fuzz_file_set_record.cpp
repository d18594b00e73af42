// Parses arbitrary bytes as the commit record a save leaves beside the persistence
// files (read at start after a crash). Parsing must never crash or read past the data,
// and whatever it accepts must encode to a record that parses to the same renames.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "tessal/mib/file_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // An exact-size private copy, so that any read past the input is caught.
  std::unique_ptr<char[]> copy(new char[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  std::vector<tessal::FileSet::Rename> renames;
  if (!tessal::FileSet::decode_record(std::string_view(copy.get(), size), renames)) return 0;
  std::vector<tessal::FileSet::Rename> again;
  if (!tessal::FileSet::decode_record(tessal::FileSet::encode_record(renames), again) || again != renames)
    std::abort();
  return 0;
}
