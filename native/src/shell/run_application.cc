#include "shell/run_application.h"

#include <iostream>

#include "commands/dispatcher.h"
#include "lib/app_shared.h"
#include "shell/allocator_policy.h"
#include "shell/app.h"
#include "shell/clipboard_plugin.h"
#include "shell/dialog_plugin.h"
#include "shell/opener_plugin.h"

namespace vellora::shell {

int run_application() {
  set_allocator_policy();
  AppBuilder builder;
  builder.plugin(std::make_unique<DialogPlugin>())
      .plugin(std::make_unique<ClipboardPlugin>())
      .plugin(std::make_unique<OpenerPlugin>())
      .setup(setup_hook)
      .invoke_handler(dispatch_command);

  auto manifest = assemble_manifest();
  if (!manifest) {
    std::cerr << "errore durante l'avvio di Vellora: " << manifest.error() << std::endl;
    return 1;
  }
  auto app = builder.build(std::move(*manifest));
  if (!app) {
    std::cerr << "errore durante l'avvio di Vellora: " << app.error() << std::endl;
    return 1;
  }
  // The app is deliberately not destroyed: tasks still running at exit hold
  // references into it, and the process ends right after the loop.
  return (*app).release()->run();
}

}  // namespace vellora::shell
