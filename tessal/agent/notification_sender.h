// NotificationSender: what the agent hands every notification to (traps and
// informs); an interface only, one virtual call per notification.
#pragma once

#include "tessal/core/oidx.h"
#include "tessal/core/vbx.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

// The Mib owns the sender it is given (Mib::set_notification_sender).
class NotificationSender {
 public:
  NotificationSender() = default;
  NotificationSender(const NotificationSender&) = default;
  NotificationSender& operator=(const NotificationSender&) = default;
  virtual ~NotificationSender() = default;

  // Sends the notification `id` with the `count` bindings at `vbs` (not
  // owned) in `context`; `timestamp` is the sysUpTime value to report.
  // Returns a status code of the protocol layer (SNMP_CLASS_*).
  virtual int notify(const OctetStr& context, const Oidx& id, Vbx* vbs, int count,
                     unsigned int timestamp) = 0;
};

}  // namespace tessal
