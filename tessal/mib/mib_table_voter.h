// MibTableVoter: a party asked before a table row changes its status, and
// MibTableSizePolicy, the voter that caps the row count per table (O(log tables) per vote).
#pragma once

#include "tessal/core/oid_list.h"
#include "tessal/core/oidx.h"

namespace tessal {

class MibContext;
class MibStaticEntry;
class MibTable;
class MibTableRow;

// A party a table asks before one of its rows changes its status.
class MibTableVoter {
 public:
  MibTableVoter() = default;
  MibTableVoter(const MibTableVoter&) = default;
  MibTableVoter& operator=(const MibTableVoter&) = default;
  virtual ~MibTableVoter();

  // 0 allows the change from `current_status` to `requested_status` of the
  // row with `index`; any other result is the SNMP error status of the veto.
  // `table` is null when a table asks itself.
  virtual int is_transition_ok(MibTable* table, MibTableRow* row, const Oidx& index, int current_status,
                               int requested_status);
};

// One table's limit: the table OID and its maximum number of rows.
struct table_size_def {
  Oidx table;
  unsigned int max_rows;
};

// Refuses the creation of a row (resourceUnavailable) once its table holds
// the limit; never refuses a change of an existing row or a destroy.
class MibTableSizePolicy : public MibTableVoter {
 public:
  // No limits.
  MibTableSizePolicy();
  // One limit per element of `defs`; `default_limit` (0: none) for the rest.
  MibTableSizePolicy(const table_size_def* defs, unsigned int count, unsigned int default_limit);
  MibTableSizePolicy(const MibTableSizePolicy&) = delete;
  MibTableSizePolicy& operator=(const MibTableSizePolicy&) = delete;
  ~MibTableSizePolicy() override;

  // Sets or adds the limit of one table.
  void set_policy(const Oidx& table_oid, unsigned int limit);
  void remove_policy(const Oidx& table_oid);
  // The limit of that table (its own or the default), 0 when none.
  unsigned int get_limit(const Oidx& table_oid) const;
  unsigned int get_default_limit() const { return default_limit; }

  int is_transition_ok(MibTable* table, MibTableRow* row, const Oidx& index, int current_status,
                       int requested_status) override;

  // Adds `policy` as voter to every table registered in `context` that it
  // limits (all tables when it has a default limit). The policy is not owned
  // by the tables and must outlive them.
  static void register_policy(MibContext* context, MibTableSizePolicy* policy);

 private:
  // True when a limit of its own is set for that table.
  bool has_policy(const Oidx& table_oid) const;

  OidList<MibStaticEntry> policies;  // Gauge32 limit per table OID, owned
  unsigned int default_limit = 0;
};

}  // namespace tessal
