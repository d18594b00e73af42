/*
 * Turns raw bytes and SMI names into C++ tokens, and lays out calls, brace lists and comments
 * within a column limit. The functions share no state: each one builds and returns a new string.
 * octets_argument leaves the escaping to string_literal, and module_identifier builds on
 * identifier. wrap_call and wrap_braced work out the starting column and the indent, then pack
 * does the line breaking.
 */
#include "cpp_text.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace tessal::mibgen {

namespace {

bool printable(const std::string& bytes) {
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e) return false;
  }
  return true;
}

}  // namespace

std::string string_literal(const std::string& bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u <= 0x7e && c != '?') {
      out += c;
    } else {
      // Octal escapes take at most three digits, so a following digit cannot join them.
      char esc[8];
      // A newline becomes \012. '?' also comes here and becomes \077, so no trigraph can form in
      // the literal.
      std::snprintf(esc, sizeof esc, "\\%03o", u);
      out += esc;
    }
  }
  return out + "\"";
}

std::string octets_argument(const std::string& bytes) {
  if (printable(bytes)) return string_literal(bytes);
  // Without the count, a string_view made from the literal would end at its first zero byte.
  return "std::string_view(" + string_literal(bytes) + ", " + std::to_string(bytes.size()) + ")";
}

std::string identifier(const std::string& smi_name) {
  std::string out = smi_name;
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

std::string module_identifier(const std::string& module_name) {
  std::string out = identifier(module_name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

namespace {

// The items after `out`, whose last line is `line` columns long, separated
// by ", " and broken before an item that would pass kLineWidth.
std::string pack(std::string out, std::size_t line, const std::string& indent, const std::vector<std::string>& args,
                 const std::string& suffix) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The comma or suffix belongs to the piece, so it counts towards the width.
    const std::string piece = args[i] + (i + 1 < args.size() ? "," : suffix);
    if (i > 0) {
      if (line + 1 + piece.size() > kLineWidth) {
        out += "\n" + indent;
        line = indent.size();
      } else {
        out += " ";
        ++line;
      }
    }
    out += piece;
    line += piece.size();
  }
  // The loop adds the suffix with the last item, so an empty list needs it here.
  if (args.empty()) out += suffix;
  return out;
}

}  // namespace

std::string wrap_call(const std::string& prefix, const std::vector<std::string>& args, const std::string& suffix) {
  const std::size_t newline = prefix.rfind('\n');
  const std::size_t column = newline == std::string::npos ? prefix.size() : prefix.size() - newline - 1;
  // Beyond column 60, aligning would leave too little room, so continuation lines use four spaces.
  return pack(prefix, column, std::string(column > kLineWidth / 2 ? 4 : column, ' '), args, suffix);
}

std::string wrap_braced(const std::string& prefix, const std::vector<std::string>& items, const std::string& suffix) {
  std::string joined;
  for (const std::string& i : items) joined += (joined.empty() ? "" : ", ") + i;
  if (prefix.size() + joined.size() + suffix.size() <= kLineWidth) return prefix + joined + suffix;
  return pack(prefix + "\n    ", 4, "    ", items, suffix);
}

std::string comment(const std::string& text, const std::string& indent, std::size_t width) {
  std::istringstream words(text);
  std::string word;
  std::string out;
  std::string line;
  // The 3 is the width of "// ": an empty indent at width 120 leaves 117.
  const std::size_t room = width > indent.size() + 3 ? width - indent.size() - 3 : 40;
  while (words >> word) {
    // A word longer than the room is not cut; it gets a line of its own.
    if (!line.empty() && line.size() + 1 + word.size() > room) {
      out += indent + "// " + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += indent + "// " + line + "\n";
  return out;
}

}  // namespace tessal::mibgen
