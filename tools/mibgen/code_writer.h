// Writes the header and the source of one module: leaf and table classes,
// the module's MibGroup and the notification helpers. The same model gives
// the same text, byte for byte.
#pragma once

#include <string>

#include "mib_model.h"

namespace tessal::mibgen {

struct GeneratedModule {
  std::string header_name;  // e.g. tessal_demo_mib.h
  std::string header;
  std::string source_name;
  std::string source;
};

// `ns`: the C++ namespace of the generated code (may be nested, a::b).
GeneratedModule write_module(const Module& m, const std::string& ns);

}  // namespace tessal::mibgen
