// Notifications of the Mib: handed to its notification sender. The request
// processing members are in mib_processing.cpp.
#include "tessal/agent/mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

int Mib::notify(const OctetStr& context, const Oidx& trap_oid, Vbx* vbs, int count,
                unsigned int timestamp) {
  if (!notification_sender) {
    LOG_MESSAGE(ERROR_LOG | 1, "Mib: no notification sender, notification dropped (oid)",
                trap_oid.get_printable());
    return SNMP_CLASS_ERROR;
  }
  return notification_sender->notify(context, trap_oid, vbs, count, timestamp);
}

}  // namespace tessal
