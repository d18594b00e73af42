// LoadDamage: how much stored data the entries could not load while one
// group file was being read. Entries report what they lost from inside
// deserialize (whose result only says "taken" or "not mine"); the group
// that reads the file collects it. Thread-local, so loads on different
// threads do not mix; a report without a collector is dropped.
#pragma once

#include <cstddef>

namespace tessal {

// Collects, per thread, what the entries of one group file failed to load.
class LoadDamage {
 public:
  // Collects the reports of this thread until destroyed; nested collectors
  // pass nothing to the outer one.
  LoadDamage();
  ~LoadDamage();
  LoadDamage(const LoadDamage&) = delete;
  LoadDamage& operator=(const LoadDamage&) = delete;

  // Called by an entry that took a block but could not load all of it:
  // `bytes` of stored data and `items` (rows, values) lost.
  static void report(std::size_t bytes, std::size_t items);

  std::size_t bytes() const { return bytes_; }
  std::size_t items() const { return items_; }

 private:
  LoadDamage* outer_;
  std::size_t bytes_ = 0;
  std::size_t items_ = 0;
};

}  // namespace tessal
