// Notifications of the Mib: handed to its notification sender. The request
// processing members are in mib_processing.cpp.
#include <mutex>

#include "tessal/agent/mib.h"
#include "tessal/modules/notification_originator.h"

namespace tessal {

namespace {

// Two first notifications on two threads must not both install a sender.
std::mutex& sender_creation_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

int Mib::notify(const OctetStr& context, const Oidx& trapOid, Vbx* vbs, int count,
                unsigned int timestamp) {
  NotificationSender* sender = nullptr;
  {
    const std::lock_guard<std::mutex> lock(sender_creation_lock());
    if (!notification_sender) set_notification_sender(new NotificationOriginator());
    sender = notification_sender.get();
  }
  return sender->notify(context, trapOid, vbs, count, timestamp);
}

}  // namespace tessal
