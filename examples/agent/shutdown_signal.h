// SIGINT and SIGTERM ask the receive loop to stop; a flag read once per loop
// turn (the loop wakes at least once a second).
#pragma once

namespace tessal::example {

// Installs the handlers (without SA_RESTART, so a waiting receive wakes up).
void install_shutdown_handlers();
bool shutdown_requested();

}  // namespace tessal::example
