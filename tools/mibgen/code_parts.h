// The pieces of generated code for each kind of definition: a declaration
// for the header and a definition for the source.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "mib_model.h"

namespace tessal::mibgen {

struct CodeText {
  std::string declaration;
  std::string definition;
  std::set<std::string> includes;  // headers the definition needs (source side)
};

// The library class that holds a value of `kind`.
const char* value_class(ValueKind kind);
// The library header that declares value_class(kind).
const char* value_header(ValueKind kind);
// The elements of a value_range array: {1, 10}, {20, 30}.
std::string ranges_initializer(const std::vector<Range>& ranges);
// The mib_access constant of an object.
const char* access_constant(Access access);
// The OID constant's name: oidFooBar for fooBar.
std::string oid_constant(const std::string& name);
// "Integer32 (1..10), read-write, DEFVAL 5": what a manager sees of an object.
std::string summary(const Object& o);
// Whether the object is served at all (not not-accessible, not
// accessible-for-notify).
bool is_served(const Object& o);
// Whether a library class serves the object: snmpRowStatus and StorageType
// for columns, TestAndIncr for scalars.
bool has_library_class(const Object& o, bool column);
// Whether the object gets a generated MibLeaf subclass.
bool has_leaf_class(const Object& o, bool column);
// The generated class's library base: MibLeaf or SnmpDisplayString.
const char* leaf_base(const Object& o);
// The new-expression of the object's leaf, for a scalar (full OID with
// instance) or a column (column sub-identifier).
std::string leaf_construction(const Object& o, bool column);

// The definition of the default constructor of `cls`, which passes `args`
// to `base`, then `body` (" {}" or " {\n...}"), wrapped at kLineWidth.
std::string constructor(const std::string& cls, const std::string& base, const std::vector<std::string>& args,
                        const std::string& body);

CodeText leaf_code(const Object& o, bool column);
CodeText table_code(const Table& t);
CodeText notification_code(const Notification& n);

}  // namespace tessal::mibgen
