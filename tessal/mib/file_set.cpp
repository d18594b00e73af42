/*
 * Replaces several files as one unit by way of temporaries and a commit record that can be
 * replayed. commit writes the temporaries, then the record if there is more than one file, then
 * renames and removes the record. Both commit and recover first finish a record left under the
 * same prefix, using the same rename step, which skips temporaries that are already gone. A
 * process-wide mutex covers both, so two threads never work on one record at once. Record text is
 * parsed strictly, and its names are checked against the prefix before any rename.
 */
#include "tessal/mib/file_set.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "tessal/mib/agent_tools.h"
#include "tessal/snmp/atomic_file.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

constexpr std::string_view kRecordHeader = "tessal-file-set 1\n";
constexpr std::string_view kRecordEnd = "end ";

using RenamePair = FileSet::Rename;

// Being static inside the function, the mutex is constructed on first use and shared by every set,
// whatever its prefix.
std::mutex& commit_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string record_of(const std::string& prefix) { return prefix + kFileSetRecordName; }

// lstat does not follow links, so a symbolic link is not taken for a regular file, even when it
// points to one.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string base_name(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The unique part of a temporary file's name, as mkostemp makes it.
bool is_unique_part(std::string_view s) {
  if (s.size() != kTemporaryUniqueLength) return false;
  for (const char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// `name` is `base` + ".tmpXXXXXX": sets `base`.
bool split_temporary(std::string_view name, std::string& base) {
  // The name must be longer than the tail, so the base is never empty. For example,
  // "a.ctx.tmpAb12Cd" splits into the base "a.ctx", the suffix ".tmp" and six unique characters.
  const std::size_t tail = std::string_view(kTemporarySuffix).size() + kTemporaryUniqueLength;
  if (name.size() <= tail) return false;
  const std::string_view suffix = name.substr(name.size() - tail);
  if (suffix.substr(0, std::string_view(kTemporarySuffix).size()) != kTemporarySuffix) return false;
  if (!is_unique_part(suffix.substr(std::string_view(kTemporarySuffix).size()))) return false;
  base = std::string(name.substr(0, name.size() - tail));
  return true;
}

// A record names only files directly under the prefix and temporaries made
// for them; anything else in it is not followed.
bool acceptable(const std::string& prefix, const RenamePair& pair) {
  // With prefix "/d/ag", the target "/d/ag1" passes, "/d/ag" fails because nothing follows the
  // prefix, and "/d/ag/x" fails because of the later slash. The temporary must also split into
  // exactly this target plus a unique tail.
  if (pair.target.size() <= prefix.size() || pair.target.compare(0, prefix.size(), prefix) != 0) return false;
  if (pair.target.find('/', prefix.size()) != std::string::npos) return false;
  std::string base;
  return split_temporary(pair.temp, base) && base == pair.target;
}

// "ab" becomes "2:ab" and a newline. The length in front lets a name contain colons or newlines
// without confusing the reader.
void append_field(std::string& text, const std::string& field) {
  text += std::to_string(field.size());
  text += ':';
  text += field;
  text += '\n';
}

}  // namespace

std::string FileSet::encode_record(const std::vector<Rename>& pairs) {
  std::string text(kRecordHeader);
  for (const RenamePair& p : pairs) {
    append_field(text, p.temp);
    append_field(text, p.target);
  }
  // The closing count lets decode_record tell a complete record from one that was cut short; one
  // pair ends in "end 1".
  text += kRecordEnd;
  text += std::to_string(pairs.size());
  text += '\n';
  return text;
}

namespace {

// Reads "<length>:<field>\n" at `pos`.
bool read_field(std::string_view text, std::size_t& pos, std::string& field) {
  std::size_t length = 0;
  std::size_t digits = 0;
  // Nine digits at most keep the length below 1,000,000,000, so the multiplication cannot
  // overflow. A tenth digit fails the test for the colon.
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && digits < 9) {
    length = length * 10 + static_cast<std::size_t>(text[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits == 0 || pos >= text.size() || text[pos] != ':') return false;
  ++pos;
  // `pos` is at most the text size here, so the subtraction cannot wrap, and it runs before `pos +
  // length` is used. For "3:abc" plus newline, `pos` is 2, the newline is found at 5 and `pos`
  // moves on to 6.
  if (length > text.size() - pos || pos + length >= text.size() || text[pos + length] != '\n') return false;
  field = std::string(text.substr(pos, length));
  pos += length + 1;
  return true;
}

}  // namespace

bool FileSet::decode_record(std::string_view text, std::vector<Rename>& pairs) {
  pairs.clear();
  if (text.substr(0, kRecordHeader.size()) != kRecordHeader) return false;
  std::size_t pos = kRecordHeader.size();
  // Text that stops before the end line makes read_field fail, which ends the loop. `pairs` may
  // then hold the renames decoded so far, so callers use it only after a true result.
  while (text.substr(pos, kRecordEnd.size()) != kRecordEnd) {
    RenamePair pair;
    if (!read_field(text, pos, pair.temp) || !read_field(text, pos, pair.target)) return false;
    pairs.push_back(std::move(pair));
  }
  // The rest must match exactly, so a wrong count or bytes after the end line reject the record.
  return text.substr(pos) == std::string(kRecordEnd) + std::to_string(pairs.size()) + "\n";
}

namespace {

// Syncs each distinct folder of `paths` once.
void sync_folders(const std::vector<std::string>& paths) {
  std::set<std::string> done;
  for (const std::string& p : paths)
    if (done.insert(parent_folder(p)).second) (void)sync_parent_folder(p);
}

// Carries on after a failed rename, so one bad file does not hold back the others. Running it
// again on the same pairs is harmless: finished ones have no temporary left, and only the rest are
// tried.
bool rename_all(const std::vector<RenamePair>& pairs) {
  bool all = true;
  std::vector<std::string> targets;
  for (const RenamePair& p : pairs) {
    targets.push_back(p.target);
    if (!is_regular_file(p.temp)) continue;  // renamed before
    if (::rename(p.temp.c_str(), p.target.c_str()) != 0) {
      LOG_MESSAGE(ERROR_LOG | 1, "FileSet: cannot replace file (file)(errno)", p.target, errno);
      all = false;
    }
  }
  // The renames must be on disk before the caller removes the record; otherwise a crash could keep
  // the removal and lose a rename.
  sync_folders(targets);
  return all;
}

void remove_record(const std::string& record) {
  // A record that is already gone counts as removed.
  if (::unlink(record.c_str()) != 0 && errno != ENOENT) {
    LOG_MESSAGE(ERROR_LOG | 1, "FileSet: cannot remove commit record (file)(errno)", record, errno);
    return;
  }
  (void)sync_parent_folder(record);
}

// Finishes the set a record names (commit mutex held). False when a rename
// failed: the record then stays for the next attempt.
bool finish_recorded(const std::string& prefix) {
  const std::string record = record_of(prefix);
  if (!exists(record)) return true;
  std::vector<char> data;
  std::vector<RenamePair> pairs;
  if (!AgentTools::read_file(record.c_str(), data) ||
      !FileSet::decode_record(std::string_view(data.data(), data.size()), pairs)) {
    // Written atomically, so an unreadable record was never complete and
    // no rename followed it: the previous files are the consistent ones.
    LOG_MESSAGE(WARNING_LOG | 1, "FileSet: incomplete commit record dropped, previous files kept (file)", record);
    remove_record(record);
    return true;
  }
  std::vector<RenamePair> accepted;
  for (RenamePair& p : pairs) {
    if (acceptable(prefix, p))
      accepted.push_back(std::move(p));
    else
      LOG_MESSAGE(WARNING_LOG | 1, "FileSet: commit record names a file outside the set, ignored (record)(file)",
                  record, p.target);
  }
  LOG_MESSAGE(EVENT_LOG | 1, "FileSet: finishing an interrupted save (record)(files)", record,
              static_cast<int>(accepted.size()));
  // Keeping the record here is what allows a later call to retry the remaining renames.
  if (!rename_all(accepted)) return false;
  remove_record(record);
  return true;
}

// Drops the temporaries of a set that is not going to be committed.
void discard(const std::vector<RenamePair>& pairs) {
  for (const RenamePair& p : pairs) ::unlink(p.temp.c_str());
}

}  // namespace

FileSet::FileSet(std::string prefix) : prefix_(std::move(prefix)) {}

void FileSet::add(std::string path, std::vector<char> contents) {
  for (File& f : files_) {
    // A path added twice keeps only its last contents, so each target has one temporary and one
    // rename.
    if (f.path == path) {
      f.contents = std::move(contents);
      return;
    }
  }
  files_.push_back(File{std::move(path), std::move(contents)});
}

bool FileSet::commit() {
  const std::lock_guard<std::mutex> guard(commit_mutex());
  // An earlier set whose renames failed goes first: this one may be older.
  if (!finish_recorded(prefix_)) return false;
  // An empty set succeeds, but only after any earlier record has been finished.
  if (files_.empty()) return true;
  std::vector<RenamePair> pairs;
  for (const File& f : files_) {
    std::string temp;
    // A path outside the prefix fails the whole set just as a failed write does; no target has
    // been touched yet, so dropping the earlier temporaries is enough.
    bool ok = f.path.compare(0, prefix_.size(), prefix_) == 0;
    if (ok) ok = write_temporary_beside(f.path, f.contents.data(), f.contents.size(), temp) == AtomicWriteResult::ok;
    if (!ok) {
      LOG_MESSAGE(ERROR_LOG | 1, "FileSet: saving failed, previous files kept (file)(files in the set)", f.path,
                  static_cast<int>(files_.size()));
      discard(pairs);
      return false;
    }
    pairs.push_back(RenamePair{std::move(temp), f.path});
  }
  // A single rename is atomic by itself. With more files the record must come after all
  // temporaries and before the first rename, since it promises that every new content is already
  // stored.
  if (pairs.size() > 1) {
    const std::string text = FileSet::encode_record(pairs);
    const std::string record = record_of(prefix_);
    if (write_file_atomically(record.c_str(), text.data(), text.size()) != AtomicWriteResult::ok) {
      LOG_MESSAGE(ERROR_LOG | 1, "FileSet: cannot write commit record, previous files kept (file)", record);
      discard(pairs);
      return false;
    }
  }
  if (!rename_all(pairs)) return false;
  if (pairs.size() > 1) remove_record(record_of(prefix_));
  return true;
}

int FileSet::recover(const std::string& prefix, const std::vector<std::string>& known_files) {
  const std::lock_guard<std::mutex> guard(commit_mutex());
  (void)finish_recorded(prefix);
  // The added letter stands for a file name, so a prefix ending in a slash yields that folder
  // itself and not the one above it.
  const std::string folder = parent_folder(prefix + "x");
  std::set<std::string> known;
  for (const std::string& f : known_files)
    if (parent_folder(f) == folder) known.insert(base_name(f));
  known.insert(base_name(record_of(prefix)));
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  // Names are gathered first and unlinked after the folder is closed, so it does not change while
  // being read.
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(dir)) {
    std::string base;
    // Only temporaries of known files or of the record qualify; those of other files in the folder
    // stay.
    if (split_temporary(entry->d_name, base) && known.contains(base)) leftovers.push_back(folder + "/" + entry->d_name);
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& t : leftovers) {
    if (!is_regular_file(t) || ::unlink(t.c_str()) != 0) continue;
    LOG_MESSAGE(WARNING_LOG | 2, "FileSet: removed a temporary file of an interrupted save (file)", t);
    ++removed;
  }
  if (removed > 0) (void)sync_parent_folder(prefix + "x");
  return removed;
}

}  // namespace tessal
