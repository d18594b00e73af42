// FileSet: new contents for several persistence files, replaced as one unit, so that a
// crash leaves either every old file or every new one. Cost: one fsync per file, and two
// more (the commit record) when the set holds more than one file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessal {

// Name of the commit record, beside the files (under the same prefix). It
// holds no dot, so it never collides with a group's file ("name.context").
inline constexpr const char* kFileSetRecordName = "save_commit";

// How a set is replaced:
//   1. every new content goes to a temporary file beside its target, synced;
//   2. the commit record, naming every temporary file and its target, is
//      written atomically: from here on the set counts as saved;
//   3. each temporary file is renamed over its target, the folder synced,
//      and the record removed.
// A crash before step 2 leaves only temporaries, which the next start
// removes; a crash after it leaves a record, and the next start (or the next
// commit) finishes the renames. A set of one file needs no record.
//
// Commits of all sets in the process run one at a time.
class FileSet {
 public:
  // Every file of the set lies under `prefix` (a folder followed by an
  // optional name start, as persistence paths are given).
  explicit FileSet(std::string prefix);

  // Adds `path` (which must start with the prefix) with its new contents.
  void add(std::string path, std::vector<char> contents);
  bool empty() const { return files_.empty(); }
  std::size_t size() const { return files_.size(); }

  // Replaces the files. True when every file holds its new contents. False
  // when nothing was replaced (each file keeps its previous contents, no
  // temporary is left; logged), or when a rename failed after the record
  // was written (the record stays; the next commit or start finishes it).
  [[nodiscard]] bool commit();

  // At start, before anything is loaded: finishes a set whose record is
  // complete, drops a record that is not, and removes the temporaries that
  // an interrupted save left beside `known_files` (and beside the record).
  // Returns the number of temporaries removed.
  static int recover(const std::string& prefix, const std::vector<std::string>& known_files);

  // One line pair of the commit record: a temporary and the file it replaces.
  struct Rename {
    std::string temp;
    std::string target;
    bool operator==(const Rename&) const = default;
  };
  // The record's text: a header line, "<length>:<name>" lines for each
  // temporary and its target, and "end <count>".
  static std::string encode_record(const std::vector<Rename>& renames);
  // The renames of a complete record; false for text cut short or malformed.
  [[nodiscard]] static bool decode_record(std::string_view text, std::vector<Rename>& renames);

 private:
  struct File {
    std::string path;
    std::vector<char> contents;
  };

  std::string prefix_;
  std::vector<File> files_;
};

}  // namespace tessal
