// The commands that touch no record file: the catalogue, a cancel and an export.
#include <fcntl.h>

#include <cerrno>

#include "base/os_error.h"
#include "base/owned_fd.h"
#include "base/write_all.h"
#include "commands/command_args.h"
#include "commands/commands.h"
#include "lib/text_util.h"
#include "providers/catalog.h"

namespace vellora {
namespace {

// Writes `content` to `path` exactly as the user chose it: no directory is
// made and nothing is added to the name.
Result<void> write_export(const std::string& path, std::string_view content) {
  // A NUL would cut the name short at open() and write a file the user never chose.
  if (path.find('\0') != std::string::npos)
    return fail("Impossibile scrivere il file: " + os_error_text(EINVAL));
  OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  // A close can report a write the system had accepted and then lost.
  if (!fd.valid() || !write_all(fd.get(), content) || !fd.close())
    return fail("Impossibile scrivere il file: " + os_error_text(errno));
  return {};
}

}  // namespace

void cmd_get_catalog(CommandCall&& call, const CommandEnv&) {
  call.reply.ok(catalog_json());
}

void cmd_cancel_request(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  Result<std::string> id = [&] {
    return CommandArgs(call.name, call.args_json).text("requestId");
  }();
  if (!id) return call.reply.error(id.error());
  (*shared)->running_requests.signal(*id);
  call.reply.ok("null");
}

void cmd_export_text_file(CommandCall&& call, const CommandEnv&) {
  std::string path;
  std::string content;
  {
    CommandArgs args(call.name, call.args_json);
    auto p = args.text("path");
    if (!p) return call.reply.error(p.error());
    auto c = args.text("content");
    if (!c) return call.reply.error(c.error());
    path = std::move(*p);
    content = std::move(*c);
  }
  auto written = write_export(path, to_crlf_line_endings(content));
  if (!written) return call.reply.error(written.error());
  call.reply.ok("null");
}

}  // namespace vellora
