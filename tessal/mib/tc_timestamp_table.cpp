/*
 * Row insertion and removal both funnel into updated(), which stamps the TimeStamp held by
 * pointer; a copied table keeps that pointer, so changes to either table stamp the same object.
 */
#include "tessal/mib/tc_time.h"

namespace tessal {

TimeStampTable::TimeStampTable(const Oidx& o, const index_info* index, unsigned int count, TimeStamp* lc)
    : MibTable(o, index, count), last_change(lc) {}

TimeStampTable::TimeStampTable(const TimeStampTable& other) : MibTable(other), last_change(other.last_change) {}

MibEntry* TimeStampTable::clone() { return new TimeStampTable(*this); }

void TimeStampTable::row_added(MibTableRow*, const Oidx&, MibTable*) { updated(); }

void TimeStampTable::row_delete(MibTableRow*, const Oidx&, MibTable*) { updated(); }

void TimeStampTable::updated() {
  if (last_change) last_change->update();
}

}  // namespace tessal
