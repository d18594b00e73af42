#include <memory>

#include "tessal/mib/mib_entry.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/request.h"

namespace tessal {

// Tables lock their listener tables with them; the table class supplies the
// list. Kept apart so the request record depends on tables in one place.
std::vector<MibEntry*> Request::listeners_of(MibEntry* table) {
  std::vector<MibEntry*> listeners;
  if (!table || table->type() != MIB_TABLE) return listeners;
  // An application class may report the table type without being a table.
  auto* as_table = dynamic_cast<MibTable*>(table);
  if (!as_table) return listeners;
  const std::unique_ptr<ListCursor<MibTable>> cursor(as_table->get_listeners());
  if (!cursor) return listeners;
  for (; cursor->get(); cursor->next()) listeners.push_back(cursor->get());
  return listeners;
}

}  // namespace tessal
