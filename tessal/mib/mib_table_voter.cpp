/*
 * Caps how many rows a table may hold by voting on row status changes. Limits sit in a list keyed
 * by table OID, and each vote looks up the asking table's limit, or the default, and compares it
 * with the current row count. Because the lookup happens at vote time, a changed limit applies to
 * the next creation.
 */
#include "tessal/mib/mib_table_voter.h"

#include "tessal/mib/mib_context.h"
#include "tessal/mib/mib_static_entry.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/row_status.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"

namespace tessal {

MibTableVoter::~MibTableVoter() = default;

int MibTableVoter::is_transition_ok(MibTable*, MibTableRow*, const Oidx&, int, int) { return SNMP_ERROR_SUCCESS; }

MibTableSizePolicy::MibTableSizePolicy() = default;

MibTableSizePolicy::MibTableSizePolicy(const table_size_def* defs, unsigned int count, unsigned int dflt)
    : default_limit(dflt) {
  // Going through set_policy means a table listed twice keeps its last limit.
  for (unsigned int k = 0; defs && k < count; ++k) set_policy(defs[k].table, defs[k].max_rows);
}

MibTableSizePolicy::~MibTableSizePolicy() = default;

void MibTableSizePolicy::set_policy(const Oidx& table_oid, unsigned int limit) {
  Oidx key = table_oid;
  if (MibStaticEntry* existing = policies.find(&key)) {
    existing->set_value(Gauge32(limit));
    return;
  }
  policies.add(new MibStaticEntry(table_oid, Gauge32(limit)));
}

void MibTableSizePolicy::remove_policy(const Oidx& table_oid) {
  Oidx key = table_oid;
  policies.remove(&key);
}

bool MibTableSizePolicy::has_policy(const Oidx& table_oid) const {
  return policies.find(const_cast<Oidx*>(&table_oid)) != nullptr;
}

unsigned int MibTableSizePolicy::get_limit(const Oidx& table_oid) const {
  const MibStaticEntry* policy = policies.find(const_cast<Oidx*>(&table_oid));
  if (!policy) return default_limit;
  unsigned int limit = 0;
  // A stored limit that cannot be read as unsigned falls back to the default.
  return policy->get_value(limit) == SNMP_CLASS_SUCCESS ? limit : default_limit;
}

int MibTableSizePolicy::is_transition_ok(MibTable* table, MibTableRow*, const Oidx&, int current_status,
                                         int requested_status) {
  // Only the creation of a row counts against the limit.
  if (!table || current_status != rowEmpty || requested_status == rowDestroy) return SNMP_ERROR_SUCCESS;
  const unsigned int limit = get_limit(*table->key());
  // The new row is not yet counted: with limit 10, a table of 9 rows may grow and one of 10 may
  // not. An own limit of 0 exempts a table from the default.
  if (limit > 0 && static_cast<unsigned int>(table->size()) >= limit) return SNMP_ERROR_RESOURCE_UNAVAIL;
  return SNMP_ERROR_SUCCESS;
}

void MibTableSizePolicy::register_policy(MibContext* context, MibTableSizePolicy* policy) {
  if (!context || !policy) return;
  for (OidListCursor<MibEntry> cur = context->get_content(); cur.get(); cur.next()) {
    MibEntry* entry = cur.get();
    if (entry->type() != MIB_TABLE) continue;
    // Without a default, a table needs its own limit before this call to get the voter, since
    // set_policy registers nothing.
    if (policy->default_limit != 0 || policy->has_policy(*entry->key()))
      static_cast<MibTable*>(entry)->add_voter(policy);
  }
}

}  // namespace tessal
