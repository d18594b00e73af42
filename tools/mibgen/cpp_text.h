// Text helpers for writing C++: literals, identifiers and comments.
#pragma once

#include <string>
#include <vector>

namespace tessal::mibgen {

// A C++ string literal holding `bytes`, escaped.
std::string string_literal(const std::string& bytes);
// Constructor arguments of an OctetStr holding `bytes`: a literal for
// printable text, a literal with its length (std::string_view) otherwise.
std::string octets_argument(const std::string& bytes);
// A C++ identifier for an SMI name: '-' becomes '_'.
std::string identifier(const std::string& smi_name);
// The identifier of a module, lower case: TESSAL-DEMO-MIB -> tessal_demo_mib.
std::string module_identifier(const std::string& module_name);
// The longest line the generated code has, as the project's sources.
constexpr std::size_t kLineWidth = 120;

// `prefix` (ending in an opening parenthesis), the arguments separated by
// ", ", then `suffix`; lines that would pass kLineWidth break between
// arguments, continued under the first argument.
std::string wrap_call(const std::string& prefix, const std::vector<std::string>& args, const std::string& suffix);
// A braced initializer list: `prefix` (ending in '{'), the items, `suffix`
// on one line when they fit, else broken after the brace and packed into
// lines indented by four.
std::string wrap_braced(const std::string& prefix, const std::vector<std::string>& items, const std::string& suffix);
// `text` with its white space collapsed, cut into "// " lines of at most
// `width` columns after `indent`.
std::string comment(const std::string& text, const std::string& indent, std::size_t width = kLineWidth);

}  // namespace tessal::mibgen
