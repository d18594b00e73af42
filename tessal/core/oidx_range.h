// OidxRange: an interval of object identifiers (lower and upper bound) with
// order, inclusion and overlap tests; each test is one or two Oid compares.
#pragma once

#include "tessal/core/oidx.h"

namespace tessal {

// An interval of object identifiers from a lower to an upper bound.
class OidxRange {
 public:
  OidxRange() = default;
  OidxRange(const Oidx& lower, const Oidx& upper) : lower_(lower), upper_(upper) {}
  OidxRange(const OidxRange&) = default;
  OidxRange& operator=(const OidxRange&) = default;
  virtual ~OidxRange() = default;

  virtual OidxRange* clone() const { return new OidxRange(*this); }

  // Both bounds equal.
  virtual bool operator==(const OidxRange& r) const { return lower_ == r.lower_ && upper_ == r.upper_; }
  // This range ends at or before the start of r.
  virtual bool operator<(const OidxRange& r) const { return upper_ <= r.lower_; }
  // This range starts at or after the end of r.
  virtual bool operator>(const OidxRange& r) const { return lower_ >= r.upper_; }

  // lower <= o <= upper.
  virtual bool includes(const Oidx& o) const { return lower_ <= o && o <= upper_; }
  // lower <= o < upper.
  virtual bool includes_excl(const Oidx& o) const { return lower_ <= o && o < upper_; }
  // r lies within this range.
  virtual bool covers(const OidxRange& r) const { return lower_ <= r.lower_ && upper_ >= r.upper_; }
  // The open intervals share at least one point.
  virtual bool overlaps(const OidxRange& r) const { return lower_ < r.upper_ && upper_ > r.lower_; }

  virtual Oidx get_lower() const { return lower_; }
  virtual Oidx get_upper() const { return upper_; }

 private:
  Oidx lower_;
  Oidx upper_;
};

}  // namespace tessal
