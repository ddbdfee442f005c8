// The program's entry: builds the shell with its three plug-ins, the setup
// hook and the command dispatcher, and runs it until the window closes.
#pragma once

namespace vellora::shell {

// Returns the exit status: 0 after the window closed, a failure status when
// the application could not start (the cause is then on stderr).
int run_application();

}  // namespace vellora::shell
