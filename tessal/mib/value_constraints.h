// Value constraints of an object's syntax (SIZE, ranges, enumerations) as
// SET checks, for leaves that describe their syntax in tables of ranges,
// such as the code tessal-mibgen writes. Each check is one pass over the ranges.
#pragma once

#include <cstdint>
#include <span>

#include "tessal/core/vbx.h"

namespace tessal {

class MibLeaf;
class Request;

// One range of values or of lengths, both ends included. Counter64 values
// above the signed range compare as that range's maximum.
struct value_range {
  std::int64_t min;
  std::int64_t max;
};

// A syntax's constraints; an empty list restricts nothing.
struct value_constraints {
  std::span<const value_range> sizes;   // OCTET STRING lengths
  std::span<const value_range> ranges;  // integer values
  std::span<const std::int64_t> enums;  // the only integer values allowed
};

// Whether `v` lies in one of `ranges` (true for no ranges).
bool value_in_ranges(std::int64_t v, std::span<const value_range> ranges);

// The constraint check of a SET of binding `vb`: wrongLength (RFC 3416
// 4.2.5) for a string length outside the sizes, wrongValue for an integer
// outside the ranges or not among the enumerations, else success. A
// binding of another syntax passes: the type check is the leaf's.
int constraint_status(const Vbx& vb, const value_constraints& c);

// constraint_status for binding `index` of `req`, when the leaf is writable
// and the binding has the leaf's syntax; success otherwise, so that the
// leaf's own prepare reports notWritable and wrongType first.
int constraint_status(const MibLeaf& leaf, Request* req, int index, const value_constraints& c);

}  // namespace tessal
