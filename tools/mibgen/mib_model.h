// What tessal-mibgen knows of a MIB module once it is read: the managed
// objects under the chosen subtree, in OID order, with what code needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessal::mibgen {

// How the library holds a value of the object's syntax.
enum class ValueKind {
  Integer32,
  Unsigned32,
  Counter32,
  Gauge32,
  TimeTicks,
  Counter64,
  OctetString,
  Oid,
  IpAddress,
  Opaque,
  Bits
};

// The library class that serves an object: a generated MibLeaf subclass, or
// one of the library's own classes for the textual conventions it implements.
enum class LeafRole { Plain, DisplayString, RowStatus, StorageType, TestAndIncr };

enum class Access { NotAccessible, AccessibleForNotify, ReadOnly, ReadWrite, ReadCreate };

// One range of a value or of a size; Counter64 bounds above the signed
// range are kept as its maximum.
struct Range {
  std::int64_t min = 0;
  std::int64_t max = 0;
  bool operator==(const Range&) const = default;
};

struct NamedNumber {
  std::string name;
  std::int64_t value = 0;
};

struct Syntax {
  ValueKind kind = ValueKind::Integer32;
  LeafRole role = LeafRole::Plain;
  std::string type_name;           // as written in the module, e.g. "DisplayString"
  std::vector<Range> ranges;       // value ranges (integers), empty: unrestricted
  std::vector<Range> sizes;        // SIZE ranges (strings), empty: unrestricted
  std::vector<NamedNumber> enums;  // enumerations; the only values allowed
};

// A DEFVAL clause, already in the form of a C++ constructor argument list.
struct DefaultValue {
  std::string text;     // e.g. "42", "\"public\"", "\"1.3.6.1\""
  std::string comment;  // as a manager reads it, e.g. "enabled(1)"
};

struct Object {
  std::string name;
  std::string oid;          // dotted
  unsigned long subid = 0;  // last sub-identifier (the column number for a column)
  Access access = Access::NotAccessible;
  Syntax syntax;
  std::optional<DefaultValue> defval;
  std::string description;
};

// One component of an INDEX clause.
struct IndexPart {
  std::string name;
  Syntax syntax;
  bool implied = false;
};

struct Table {
  std::string table_name;  // the SEQUENCE OF object
  std::string entry_name;  // the row object: the generated class
  std::string entry_oid;
  std::string description;
  std::vector<IndexPart> index;
  std::vector<Object> columns;  // every column, index columns included
  bool augments = false;        // INDEX taken from another table (AUGMENTS)
  std::string augmented;        // the row it augments
  bool has_storage_type() const;
  bool has_row_status() const;
  bool is_index_column(const std::string& name) const;
};

// An object a notification carries: the objects' OID and value class.
struct NotificationObject {
  std::string name;
  std::string oid;
  bool columnar = false;  // instance = a row index; otherwise .0
  Syntax syntax;
};

struct Notification {
  std::string name;
  std::string oid;
  std::string description;
  std::vector<NotificationObject> objects;
};

struct Module {
  std::string name;      // e.g. "TESSAL-DEMO-MIB"
  std::string root_oid;  // the subtree generated for: module identity or the chosen OID
  std::vector<Object> scalars;
  std::vector<Table> tables;
  std::vector<Notification> notifications;
};

}  // namespace tessal::mibgen
