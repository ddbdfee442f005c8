#include <cstdio>
#include <cstdlib>

#include "shell/run_application.h"

int main() {
  const int status = vellora::shell::run_application();
  // Worker tasks may still run; end without unwinding the statics under them.
  std::fflush(nullptr);
  std::_Exit(status == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}
