// SIGINT and SIGTERM ask the receive loops to stop; a flag each loop reads
// once per turn (the loops wake at least once a second).
#pragma once

namespace tessal::example {

// Installs the handlers (without SA_RESTART, so a waiting receive wakes up).
void install_shutdown_handlers();
bool shutdown_requested();

}  // namespace tessal::example
