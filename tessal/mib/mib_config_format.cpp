/*
 * Forwards saving and loading to the context after logging its name and the path, and returns the
 * context's result unchanged. A null context gives 0, the failure value, before anything is
 * logged. The caller owns the object clone returns.
 */
#include "tessal/mib/mib_config_format.h"

#include "tessal/mib/mib_context.h"
#include "tessal/snmp/log.h"

namespace tessal {

int MibConfigBER::save(MibContext* context, const OctetStr& path) {
  if (!context) return 0;
  LOG_MESSAGE(INFO_LOG | 1, "Saving MIB context contents BER encoded (context)(path)",
              context->get_name().get_printable(), path.get_printable());
  return context->save_to(path);
}

int MibConfigBER::load(MibContext* context, const OctetStr& path) {
  if (!context) return 0;
  LOG_MESSAGE(INFO_LOG | 1, "Loading MIB context contents BER encoded (context)(path)",
              context->get_name().get_printable(), path.get_printable());
  return context->load_from(path);
}

MibConfigFormat* MibConfigBER::clone() { return new MibConfigBER(*this); }

}  // namespace tessal
