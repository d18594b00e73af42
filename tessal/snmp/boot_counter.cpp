/*
 * Loads and stores per-engine boot counts by working on the whole file in memory. Both public
 * calls check their arguments, read the file into a string and split it into valid lines plus a
 * count of malformed ones. The getter then picks a value from the lines, while the saver rebuilds
 * the text from them and hands it to write_file_atomically. No state is kept between calls, so
 * each one works from what the disk holds at that moment. A missing file is told apart from an
 * unreadable one through the errno that read_file passes back.
 */
#include "tessal/snmp/boot_counter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessal/snmp/atomic_file.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

struct BootLine {
  std::string engine_id;  // binary octets
  unsigned int boots;
};

// The malformed count lets the getter tell "this engine was never stored" from "its line may be
// among the damaged ones".
struct BootFile {
  std::vector<BootLine> lines;  // valid lines in file order
  unsigned malformed = 0;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits give one octet, so "80fF" becomes the octets 0x80 0xff. Odd lengths, an empty
// field and more than 64 digits are refused before decoding. On a bad digit engine_id is left
// partly filled, so callers must discard it when this returns false.
bool parse_engine_id(std::string_view hex, std::string& engine_id) {
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > kMaxBootCounterEngineIdLength) {
    return false;
  }
  engine_id.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    engine_id.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

// Ten digits are enough for 4294967295, and the length limit keeps the 64-bit sum from
// overflowing, so the range check can wait until after the loop: 4294967296 is refused there.
// Leading zeros count towards the ten characters. `boots` is written only on success.
bool parse_boots(std::string_view text, unsigned int& boots) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return false;
  boots = static_cast<unsigned int>(value);
  return true;
}

// One line: hex engine ID, one or more blanks, decimal boots; blanks (and
// the CR of CRLF files) around them are tolerated, nothing else.
bool parse_line(std::string_view line, BootLine& out) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  std::size_t gap = 0;
  while (gap < line.size() && !is_blank(line[gap])) ++gap;
  std::size_t value = gap;
  while (value < line.size() && is_blank(line[value])) ++value;
  // Trailing blanks are already gone, so a gap that reaches the end means there is no second
  // field. A third field is caught later: for "80 5 7" the value is "5 7", and parse_boots refuses
  // the blank in it.
  if (gap == line.size()) return false;
  return parse_engine_id(line.substr(0, gap), out.engine_id) &&
         parse_boots(line.substr(value), out.boots);
}

BootFile parse_file(const std::string& content, const char* file_name) {
  BootFile file;
  std::size_t start = 0;
  unsigned line_number = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    // A last line without a newline still counts. `start` then becomes size + 1, which ends the
    // loop.
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + start, end - start);
    // Blank lines are counted too, so that the logged number matches the position in the file.
    ++line_number;
    start = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;  // blank line
    BootLine parsed;
    if (parse_line(line, parsed)) {
      file.lines.push_back(std::move(parsed));
    } else {
      ++file.malformed;
      LOG_MESSAGE(WARNING_LOG | 1, "BootCounter: ignoring malformed line (file) (line)",
                  file_name, line_number);
    }
  }
  return file;
}

// Reads the whole file into `content`. Returns SNMPv3_USM_OK,
// SNMPv3_USM_FILEOPEN_ERROR (errno_out tells why) or SNMPv3_USM_FILEREAD_ERROR.
int read_file(const char* file_name, std::string& content, int& errno_out) {
  errno_out = 0;
  const int fd = ::open(file_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errno_out = errno;
    return SNMPv3_USM_FILEOPEN_ERROR;
  }
  int status = SNMPv3_USM_OK;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      errno_out = errno;
      status = SNMPv3_USM_FILEREAD_ERROR;
      break;
    }
    // Checked before appending, so `content` never grows past the limit; a file of exactly the
    // limit is still accepted. errno_out stays 0 in this case, since no system call failed.
    if (content.size() + static_cast<std::size_t>(n) > kMaxBootCounterFileSize) {
      LOG_MESSAGE(ERROR_LOG | 1, "BootCounter: file too large (file)", file_name);
      status = SNMPv3_USM_FILEREAD_ERROR;
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return status;
}

bool engine_id_usable(const OctetStr& engine_id) {
  return engine_id.valid() && engine_id.len() != 0 &&
         engine_id.len() <= kMaxBootCounterEngineIdLength;
}

// The inverse of parse_engine_id, always in lower case. The loop variable is unsigned because a
// plain char may be negative for octets from 0x80 up, which would index outside kDigits. Octet
// 0xAF gives 'a' (10) and then 'f' (15).
std::string to_hex(std::string_view octets) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(octets.size() * 2);
  for (unsigned char c : octets) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0x0F]);
  }
  return hex;
}

// The switch returns for each listed result; the final return serves a value outside them.
int to_status(AtomicWriteResult result) {
  switch (result) {
    case AtomicWriteResult::ok: return SNMPv3_USM_OK;
    case AtomicWriteResult::create_failed: return SNMPv3_USM_FILECREATE_ERROR;
    case AtomicWriteResult::write_failed: return SNMPv3_USM_FILEWRITE_ERROR;
    case AtomicWriteResult::rename_failed: return SNMPv3_USM_FILERENAME_ERROR;
  }
  return SNMPv3_USM_ERROR;
}

struct StatusText {
  int status;
  const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {SNMPv3_USM_OK, "is in order"},
    {SNMPv3_USM_ERROR, "cannot be used with this engine ID"},
    {SNMPv3_USM_ERROR_CONFIGFILE, "holds no boot count for this engine: it is empty or damaged"},
    {SNMPv3_USM_UNKNOWN_ENGINEID, "holds no line for this engine"},
    {SNMPv3_USM_FILEOPEN_ERROR, "cannot be opened"},
    {SNMPv3_USM_FILEREAD_ERROR, "cannot be read (not a regular file, unreadable, or larger than 1 MiB)"},
    {SNMPv3_USM_FILECREATE_ERROR, "cannot be written: its replacement cannot be created"},
    {SNMPv3_USM_FILEWRITE_ERROR, "cannot be written"},
    {SNMPv3_USM_FILERENAME_ERROR, "cannot be replaced"},
};

}  // namespace

// A linear search through the table. A status that is not in it gets a general text, so the result
// is never null.
const char* describe_boot_counter_status(int status) {
  for (const StatusText& t : kStatusTexts)
    if (t.status == status) return t.text;
  return "cannot be used";
}

int getBootCounter(const char* fileName, const OctetStr& engineId, unsigned int& boot) {
  // Set before any check, so every failure path leaves 0 in the caller's variable.
  boot = 0;
  if (!engine_id_usable(engineId)) return SNMPv3_USM_ERROR;
  if (fileName == nullptr) return SNMPv3_USM_FILEOPEN_ERROR;
  std::string content;
  int error = 0;
  const int status = read_file(fileName, content, error);
  if (status != SNMPv3_USM_OK) {
    // Only a missing file is a first start; one that is there but cannot
    // be read may hold the count.
    if (status == SNMPv3_USM_FILEOPEN_ERROR && error == ENOENT) return status;
    LOG_MESSAGE(ERROR_LOG | 1, "BootCounter: cannot read file (file) (errno)", fileName, error);
    return SNMPv3_USM_FILEREAD_ERROR;
  }
  const BootFile file = parse_file(content, fileName);
  // Every save writes at least one line: a file without any lost them.
  if (file.lines.empty() && file.malformed == 0) {
    LOG_MESSAGE(ERROR_LOG | 1, "BootCounter: file holds no line, it is empty or damaged (file) (bytes)", fileName,
                static_cast<unsigned long>(content.size()));
    return SNMPv3_USM_ERROR_CONFIGFILE;
  }
  bool found = false;
  for (const BootLine& line : file.lines) {
    // Decoded octets are compared, so the case of the hex digits in the file does not matter.
    if (line.engine_id != engineId.view()) continue;
    if (!found || line.boots > boot) boot = line.boots;
    found = true;
  }
  // A valid line for this engine wins even when other lines are malformed.
  if (found) return SNMPv3_USM_OK;
  return file.malformed != 0 ? SNMPv3_USM_ERROR_CONFIGFILE : SNMPv3_USM_UNKNOWN_ENGINEID;
}

int saveBootCounter(const char* fileName, const OctetStr& engineId, unsigned int boot) {
  if (!engine_id_usable(engineId)) return SNMPv3_USM_ERROR;
  if (fileName == nullptr) return SNMPv3_USM_FILEOPEN_ERROR;
  std::string content;
  int error = 0;
  const int status = read_file(fileName, content, error);
  // Only a missing file may be treated as empty. After any other failure the other engines' lines
  // are unknown, and writing would erase them.
  if (status != SNMPv3_USM_OK && !(status == SNMPv3_USM_FILEOPEN_ERROR && error == ENOENT)) {
    LOG_MESSAGE(ERROR_LOG | 1, "BootCounter: cannot read file, not replaced (file) (errno)",
                fileName, error);
    return status;
  }
  const BootFile file = status == SNMPv3_USM_OK ? parse_file(content, fileName) : BootFile{};

  // This engine takes the place of its first line; other engines keep theirs.
  std::string out;
  auto append_line = [&out](std::string_view engine_id, unsigned int boots) {
    out += to_hex(engine_id);
    out += ' ';
    out += std::to_string(boots);
    out += '\n';
  };
  bool written = false;
  // Later lines of this engine are dropped, which also clears up duplicates. With "80 3", "81 7",
  // "80 5" and a save of 6 for engine 80, the output is "80 6", "81 7".
  for (const BootLine& line : file.lines) {
    const bool mine = line.engine_id == engineId.view();
    if (mine && written) continue;
    append_line(line.engine_id, mine ? boot : line.boots);
    written = written || mine;
  }
  // An engine without a line yet, or a new file, gets its line at the end, so the output is never
  // empty.
  if (!written) append_line(engineId.view(), boot);
  return to_status(write_file_atomically(fileName, out.data(), out.size()));
}

}  // namespace tessal
