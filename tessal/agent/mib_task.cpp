/*
 * Turns a worker's run() into the Mib member call the task holds.
 */
#include "tessal/agent/mib_task.h"

#include "tessal/agent/mib.h"

namespace tessal {

void MibMethodCall::call() const {
  if (mib && method) (mib->*method)(req);
}

void MibTask::run() {
  if (call) call->call();
}

}  // namespace tessal
