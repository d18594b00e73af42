// Uses the installed headers and library the way an application does.
#include <tessal/tessal.h>

#include <cstdio>

int main() {
  LOG_MESSAGE(tessal::EVENT_LOG | 1, "install check: linked");
  std::puts("tessal install check ok");
  return tessal::DefaultLog::log()->log_needed(tessal::ERROR_LOG | 1) ? 0 : 1;
}
