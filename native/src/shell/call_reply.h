// The answers to the page's calls. Each call's reply handle is kept until its
// sink is answered, on whatever thread; the answer is made ready there (its
// text checked, a long array cut into pieces) and given to the page on the
// main thread, in the order the sinks were answered. A long array reply
// crosses as pieces, one page call per turn of the main loop, before the
// handle gets the mark that names them. An answer meant for a page since
// replaced is dropped.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_call.h"
#include "shell/page_calls.h"

namespace vellora::shell {

class CallReplies {
 public:
  explicit CallReplies(PageCalls& page) : page_(page) {}
  CallReplies(const CallReplies&) = delete;
  CallReplies& operator=(const CallReplies&) = delete;

  // The sink for the call that came as a message from `context` with `reply`,
  // from the document of the current generation that named itself `doc`.
  ReplySink sink(WebKitScriptMessageReply* reply, JSCContext* context,
                 std::shared_ptr<const std::string> doc);

  // Array replies longer than this cross in pieces of about this size.
  static constexpr std::size_t kReplyPieceBytes = std::size_t{1} << 20;

 private:
  struct Pending;
  // `valid_utf8` was found on the answering thread.
  // `pieces`, when there are any, are `payload` cut by split_json_array.
  void finish(const std::shared_ptr<Pending>& pending, bool ok, bool valid_utf8,
              const std::string& payload, std::vector<std::string> pieces);
  void send_piece(const std::shared_ptr<Pending>& pending,
                  const std::shared_ptr<std::vector<std::string>>& pieces, std::size_t next,
                  std::uint64_t number);

  PageCalls& page_;
  std::uint64_t pieced_replies_ = 0;  // numbers the pieced replies
};

}  // namespace vellora::shell
