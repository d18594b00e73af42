/*
 * Keeps a per-thread pointer to the innermost collector; each one restores its predecessor when
 * destroyed, so nested collectors must end in reverse order.
 */
#include "tessal/mib/load_damage.h"

namespace tessal {

namespace {

thread_local LoadDamage* current = nullptr;

}  // namespace

LoadDamage::LoadDamage() : outer_(current) { current = this; }

LoadDamage::~LoadDamage() { current = outer_; }

void LoadDamage::report(std::size_t bytes, std::size_t items) {
  if (!current) return;
  current->bytes_ += bytes;
  current->items_ += items;
}

}  // namespace tessal
