/*
 * Returns a Pdux to a blank state by emptying its bindings and resetting fields through their
 * setters.
 */
#include "tessal/core/pdux.h"

namespace tessal {

void Pdux::clear() {
  vbs().clear();
  set_error_status(0);
  set_error_index(0);
  set_request_id(0);
  set_type(0);
  set_notify_timestamp(TimeTicks(0));
  set_security_level(0);
  set_context_name(OctetStr());
  set_context_engine_id(OctetStr());
}

}  // namespace tessal
