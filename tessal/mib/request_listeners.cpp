#include "tessal/mib/mib_entry.h"
#include "tessal/mib/request.h"

namespace tessal {

// Tables lock their listener tables with them; the table class supplies the
// list. Kept apart so the request record depends on tables in one place.
std::vector<MibEntry*> Request::listeners_of(MibEntry* table) {
  std::vector<MibEntry*> listeners;
  if (!table || table->type() != MIB_TABLE) return listeners;
  return listeners;
}

}  // namespace tessal
