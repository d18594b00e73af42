// usmStats (SNMP-USER-BASED-SM-MIB 1.3.6.1.6.3.15.1.1): the six USM error counters as
// read-only scalars; each GET copies one atomic counter of the USM.
#pragma once

#include <cstdint>

#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_leaf.h"

namespace tessal {

class USM;

// A read-only Counter32 whose value is read from the USM at every GET.
// Never saved: the USM counts from 0 at every start.
class UsmStatsCounter : public MibLeaf {
 public:
  // The USM statistic a counter shows.
  using Reader = uint32_t (USM::*)() const;

  UsmStatsCounter(const Oidx& oid, const USM* usm, Reader reader);
  UsmStatsCounter(const UsmStatsCounter&) = default;

  MibEntry* clone() override;
  int is_volatile() const override { return 1; }
  // Takes the USM's current count (0 without a USM), then answers as a leaf.
  void get_request(Request* req, int index) override;

 private:
  const USM* usm;  // not owned; null when there was no v3MP
  Reader reader;
};

// usmStatsUnsupportedSecLevels.0: messages asking for an unknown or unavailable security level.
class UsmStatsUnsupportedSecLevels : public UsmStatsCounter {
 public:
  explicit UsmStatsUnsupportedSecLevels(const USM* usm);
};

// usmStatsNotInTimeWindows.0: messages outside the time window.
class UsmStatsNotInTimeWindows : public UsmStatsCounter {
 public:
  explicit UsmStatsNotInTimeWindows(const USM* usm);
};

// usmStatsUnknownUserNames.0: messages naming an unknown user.
class UsmStatsUnknownUserNames : public UsmStatsCounter {
 public:
  explicit UsmStatsUnknownUserNames(const USM* usm);
};

// usmStatsUnknownEngineIDs.0: messages naming an unknown engine id.
class UsmStatsUnknownEngineIDs : public UsmStatsCounter {
 public:
  explicit UsmStatsUnknownEngineIDs(const USM* usm);
};

// usmStatsWrongDigests.0: messages whose MAC did not match.
class UsmStatsWrongDigests : public UsmStatsCounter {
 public:
  explicit UsmStatsWrongDigests(const USM* usm);
};

// usmStatsDecryptionErrors.0: messages that could not be decrypted.
class UsmStatsDecryptionErrors : public UsmStatsCounter {
 public:
  explicit UsmStatsDecryptionErrors(const USM* usm);
};

// The usmStats group (not saved), reading the USM of the process-wide v3MP.
class UsmStats : public MibGroup {
 public:
  UsmStats();
};

}  // namespace tessal
