// Helpers shared by the group, context and persistence tests: a scratch
// folder, whole-file reads and writes, and entries that record what happens to them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tessal/mib/mib_entry.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"

namespace tessal::testing {

using Bytes = std::vector<unsigned char>;

// A fresh folder under the system temp folder, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessal-groups-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  // The folder with a trailing slash, as persistence paths are given.
  std::string prefix() const { return path_ + "/"; }
  std::string file(const std::string& name) const { return prefix() + name; }

 private:
  std::string path_;
};

inline bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

// The copies kept of a damaged `path` ("path.damaged-..."), sorted.
inline std::vector<std::string> kept_copies(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string prefix = p.filename().string() + ".damaged-";
  std::vector<std::string> kept;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(p.parent_path(), ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) kept.push_back(e.path().string());
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

// Permission bits of a file (0 when it cannot be looked at).
inline unsigned mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

inline Bytes read_bytes(const std::string& path) {
  Bytes bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
  }
  return bytes;
}

inline void write_bytes(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A read-write Integer32 scalar.
inline MibLeaf* int_leaf(const char* oid, int32_t v) { return new MibLeaf(Oidx(oid), READWRITE, new SnmpInt32(v)); }

inline MibLeaf* string_leaf(const char* oid, const char* v) {
  return new MibLeaf(Oidx(oid), READWRITE, new OctetStr(v));
}

// The leaf's Integer32 value, or a marker when it holds none.
inline long int_of(MibLeaf* leaf) {
  long v = -999999;
  if (leaf->get_value(v) != 0) return -999999;
  return v;
}

inline std::string printable_of(MibLeaf* leaf) { return leaf->get_value().get_printable_value(); }

// The block MibLeaf::serialize writes for `leaf`.
inline Bytes block_of(MibEntry* entry) {
  char* buf = nullptr;
  int len = 0;
  if (!entry->serialize(buf, len) || !buf) return {};
  Bytes bytes(buf, buf + len);
  delete[] buf;
  return bytes;
}

// An entry that writes nothing, refuses every block and records how often it
// was offered one, reset and deleted.
class RecordingEntry : public MibEntry {
 public:
  RecordingEntry(const char* oid, int* deleted = nullptr, int is_volatile_flag = 0)
      : MibEntry(Oidx(oid), READONLY), deleted_(deleted), volatile_(is_volatile_flag) {}
  ~RecordingEntry() override {
    if (deleted_) ++*deleted_;
  }
  int deserialize(char*, int&) override {
    ++offered;
    return 0;
  }
  int is_volatile() const override { return volatile_; }
  void reset() override { ++resets; }

  int offered = 0;
  int resets = 0;

 private:
  int* deleted_;
  int volatile_;
};

// A leaf that counts its destruction.
class CountedLeaf : public MibLeaf {
 public:
  CountedLeaf(const char* oid, int32_t v, int* deleted)
      : MibLeaf(Oidx(oid), READWRITE, new SnmpInt32(v)), deleted_(deleted) {}
  ~CountedLeaf() override { ++*deleted_; }

 private:
  int* deleted_;
};

// A leaf that is never saved or loaded.
class VolatileLeaf : public MibLeaf {
 public:
  VolatileLeaf(const char* oid, int32_t v) : MibLeaf(Oidx(oid), READWRITE, new SnmpInt32(v)) {}
  int is_volatile() const override { return 1; }
};

}  // namespace tessal::testing
