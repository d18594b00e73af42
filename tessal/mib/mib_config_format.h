// MibConfigFormat: a way of saving and loading a context's persistent data;
// MibConfigBER: the library's format, BER blocks in one file per group (cost: one file pass per group).
#pragma once

#include "tessal/snmp/octet_str.h"

namespace tessal {

class MibContext;

// The agent keeps its formats in an Array and copies them with clone().
class MibConfigFormat {
 public:
  MibConfigFormat() = default;
  MibConfigFormat(const MibConfigFormat&) = default;
  MibConfigFormat& operator=(const MibConfigFormat&) = default;
  virtual ~MibConfigFormat() = default;

  // Non-zero on success.
  [[nodiscard]] virtual int save(MibContext* context, const OctetStr& path) = 0;
  [[nodiscard]] virtual int load(MibContext* context, const OctetStr& path) = 0;
  virtual MibConfigFormat* clone() = 0;
};

// Delegates to the context: save_to writes, load_from resets and reloads each
// persistent group's file. Failures of single files are logged there.
class MibConfigBER : public MibConfigFormat {
 public:
  // save: what MibContext::save_to answers (0 when a file could not be
  // written, or for a null context). load: what MibContext::load_from
  // answers (0 when data was lost or nothing was stored there, or for a
  // null context); what was lost is logged by the group.
  [[nodiscard]] int save(MibContext* context, const OctetStr& path) override;
  [[nodiscard]] int load(MibContext* context, const OctetStr& path) override;
  MibConfigFormat* clone() override;
};

}  // namespace tessal
