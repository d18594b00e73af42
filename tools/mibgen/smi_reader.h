// Reads SMIv2 modules through libsmi into the model that code is written
// from. One reader per process: libsmi keeps its state in globals.
#pragma once

#include <string>
#include <vector>

#include "mib_model.h"

namespace tessal::mibgen {

class SmiReader {
 public:
  // `search_path`: directories that imports are resolved from, in order.
  explicit SmiReader(const std::vector<std::string>& search_path);
  ~SmiReader();
  SmiReader(const SmiReader&) = delete;
  SmiReader& operator=(const SmiReader&) = delete;

  // Loads a module by name or file path, with everything it imports. The
  // module's name; "" when libsmi rejected it or an import (see messages()).
  std::string load(const std::string& module);
  // The objects of a loaded module under `root` (dotted; "" for the module's
  // MODULE-IDENTITY). False, with a message, when there is no such subtree.
  bool read(const std::string& module_name, const std::string& root, Module& out);

  // libsmi's messages, in the order it reported them, one per line.
  const std::vector<std::string>& messages() const;
};

}  // namespace tessal::mibgen
