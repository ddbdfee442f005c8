/*
 * Runs one formatting request end to end. stream_answer builds the provider request and waits for
 * the response head. An error status becomes a failure text; otherwise each body chunk goes to
 * AnswerStream. AnswerStream splits the body into SSE lines, lets the provider's dialect parse
 * each JSON payload, and forwards text deltas and warnings to the page as JSON events while
 * accumulating the answer. Every wait gets a fresh deadline of one timeout and ends early on
 * cancel. StartedRun registers its CancelHandle when it is constructed and unregisters after
 * streaming or on destruction, so it can stream only once.
 */
#include "providers/format_run.h"

#include <simdjson.h>

#include <algorithm>
#include <vector>

#include "lib/json_writer.h"
#include "lib/text_util.h"
#include "providers/dialect.h"
#include "providers/failure_texts.h"
#include "providers/http_client.h"
#include "providers/payload_json.h"
#include "providers/provider_request.h"
#include "providers/sse_reader.h"

namespace vellora {
namespace {

// Send errors are swallowed: losing the page's events must not abort the request, since the final
// Result still carries the whole answer.
void send_event(const Channel& events, std::string json) {
  try {
    events.send(std::move(json));
  } catch (...) {
    // A page that closed its channel does not stop the run.
  }
}

// The state of the stream loop: what the payloads of the body add up to.
class AnswerStream {
 public:
  // Holds references to provider, events and limits, so those objects must outlive the stream. The
  // reader's line bound comes from max_line.
  AnswerStream(const ProviderInfo& provider, const Channel& events, const RunLimits& limits)
      : provider_(provider),
        events_(events),
        limits_(limits),
        dialect_(dialect_for(provider.kind)),
        reader_(limits.max_line) {}

  enum class Step { kGoOn, kDone, kFailed };

  // Handles every complete line of the buffer.
  Step take_chunk(std::string_view chunk) {
    reader_.append(chunk);
    // Drains every complete item the reader holds. Any payload may end the run early; otherwise
    // the loop stops only when the reader needs more bytes.
    for (;;) {
      const SseItem item = reader_.next();
      switch (item.kind) {
        case SseItem::Kind::kNeedMore:
          return Step::kGoOn;
        case SseItem::Kind::kDone:
          return Step::kDone;
        case SseItem::Kind::kTooLong:
          return too_long_line();
        case SseItem::Kind::kData:
          break;
      }
      const Step step = handle_payload(item.payload);
      if (step != Step::kGoOn) return step;
    }
  }

  std::string& answer() { return answer_; }
  const std::string& failure() const { return failure_; }

  // The end of the body (or "[DONE]"): a high half still held back had no
  // low half after it.
  Step finish() { return add_text(joiner_.finish()); }

 private:
  Step handle_payload(std::string_view payload) {
    simdjson::dom::element value;
    if (parser_.parse(payload).get(value) != simdjson::SUCCESS) {
      return Step::kGoOn;  // not JSON: skipped without a word
    }
    // Only the warnings this payload adds are sent, because warnings_ keeps the whole run's list.
    // For example, with 2 stored and the dialect adding 1, only index 2 is sent.
    const std::size_t warnings_before = warnings_.size();
    StreamPiece piece = dialect_.parse_event(value, warnings_);
    // An error event ends the run. Its text passes through utf8_from_wtf8 because the parser keeps
    // lone surrogate halves.
    if (piece.is_error) {
      failure_ = std::string(provider_.name) + ": " + utf8_from_wtf8(piece.text);
      return Step::kFailed;
    }
    for (std::size_t i = warnings_before; i < warnings_.size(); ++i) {
      send_event(events_, warning_event_json(warnings_[i]));
    }
    // The joiner runs before add_text, so a pair split across two payloads is handled before the
    // text is counted and sent.
    joiner_.join(piece.text);
    return add_text(std::move(piece.text));
  }

  Step add_text(std::string text) {
    if (text.empty()) return Step::kGoOn;
    // Checked before appending, so the answer never exceeds max_answer. A piece that would
    // overflow fails the whole run rather than being cut.
    if (answer_.size() + text.size() > limits_.max_answer) {
      failure_ = "La risposta di " + std::string(provider_.name) +
                 " supera la lunghezza massima consentita: richiesta interrotta.";
      return Step::kFailed;
    }
    answer_.append(text);
    send_event(events_, delta_event_json(text));
    return Step::kGoOn;
  }

  Step too_long_line() {
    failure_ = "La risposta di " + std::string(provider_.name) +
               " contiene una riga troppo lunga: richiesta interrotta.";
    return Step::kFailed;
  }

  const ProviderInfo& provider_;
  const Channel& events_;
  const RunLimits& limits_;
  const Dialect& dialect_;
  SseReader reader_;
  // Keeps lone surrogate halves in parsed strings, for the joiner and utf8_from_wtf8 to deal with.
  PayloadParser parser_{PayloadParser::LoneHalves::kKeep};
  SurrogateJoiner joiner_;             // the halves of a pair may come in two payloads
  std::vector<std::string> warnings_;  // the whole run's, in order; never part of the reply
  std::string answer_;
  std::string failure_;
};

}  // namespace

std::uint64_t clamp_timeout_secs(std::uint64_t timeout_secs) {
  // For example, 0 becomes kTimeoutMinSecs and a huge value becomes kTimeoutMaxSecs.
  return std::clamp(timeout_secs, kTimeoutMinSecs, kTimeoutMaxSecs);
}

RunLimits run_limits(std::uint64_t timeout_secs) {
  RunLimits limits;
  // Both fields come from the clamped value, so the wait bound and the seconds named in failure
  // texts agree. Other fields keep their defaults.
  limits.timeout_secs = clamp_timeout_secs(timeout_secs);
  limits.timeout = std::chrono::seconds(limits.timeout_secs);
  return limits;
}

std::string delta_event_json(std::string_view text) {
  // A fixed JSON prefix; append_json_string adds the escaped value and the brace closes the
  // object. The two functions below follow the same pattern.
  std::string out = R"({"type":"delta","text":)";
  append_json_string(out, text);
  out.push_back('}');
  return out;
}

std::string warning_event_json(std::string_view message) {
  std::string out = R"({"type":"warning","message":)";
  append_json_string(out, message);
  out.push_back('}');
  return out;
}

std::string start_event_json(std::string_view model) {
  std::string out = R"({"type":"start","model":)";
  append_json_string(out, model);
  out.push_back('}');
  return out;
}

Result<std::string> stream_answer(const FormatRequest& request, const ProviderInfo& provider,
                                  const ProviderConfig& config, CancelHandle& cancel,
                                  const Channel& events, const RunLimits& limits) {
  auto built = build_provider_request(
      RequestContext{request.system_prompt, request.user_text, provider, config}, limits.env);
  // A request that cannot be built fails with the builder's own text, before anything is sent.
  if (!built) return fail(built.error());
  const std::string name(provider.name);
  const std::string secs = std::to_string(limits.timeout_secs);

  // The bound of the send counts from the moment the request is issued.
  const auto head_deadline = Clock::now() + limits.timeout;
  // Given the cancel handle, the exchange can wake its poll when a cancel arrives.
  HttpExchange exchange(built->client, std::move(built->request), &cancel);
  switch (exchange.wait_head(head_deadline)) {
    case WaitStatus::kCancelled:
      return fail(kCancelledText);
    case WaitStatus::kTimedOut:
      return fail(name + " non ha risposto entro " + secs +
                  " secondi. Aumenta il timeout nelle Impostazioni o controlla la connessione.");
    case WaitStatus::kFailed:
      return fail(network_error_message(exchange.error(), provider));
    // Both statuses go on to read the status code below.
    case WaitStatus::kReady:
    case WaitStatus::kEnd:
      break;
  }
  const std::uint16_t status = exchange.status();
  // For example, 404 or 500 replies take this branch; the 2xx range streams.
  if (status < 200 || status > 299) {
    // The error body is read within one more timeout and stops at a cancel;
    // a body that cannot be read in full counts as empty.
    const auto body_deadline = Clock::now() + limits.timeout;
    BodyRead body = read_body(exchange, limits.max_error_body, [&] { return body_deadline; });
    if (body.status == WaitStatus::kCancelled) return fail(kCancelledText);
    // A partial body could end mid-JSON, so it is dropped entirely, leaving the text with an empty
    // message plus the status hint. A body stopped by the cap still ends as kEnd and is kept.
    if (body.status != WaitStatus::kEnd) body.bytes.clear();
    // utf8_lossy turns raw bytes into valid UTF-8 before they reach the message text.
    return fail(http_error_message(provider, status, utf8_lossy(body.bytes)));
  }

  AnswerStream stream(provider, events, limits);
  std::string chunk;
  for (;;) {
    chunk.clear();
    // Each chunk gets its own deadline, so the timeout bounds the silence between chunks, not the
    // whole answer. With 60 s, a ten-minute reply with steady chunks succeeds.
    const WaitStatus wait = exchange.next_chunk(Clock::now() + limits.timeout, chunk);
    if (wait == WaitStatus::kCancelled) return fail(kCancelledText);
    if (wait == WaitStatus::kTimedOut) {
      return fail("Nessun dato ricevuto da " + name + " per " + secs +
                  " secondi: richiesta interrotta. Puoi aumentare il timeout nelle Impostazioni.");
    }
    if (wait == WaitStatus::kFailed) return fail(network_error_message(exchange.error(), provider));
    // kEnd is the end of the body; kDone below is the stream's own end marker. Both lead to
    // finish.
    if (wait == WaitStatus::kEnd) break;
    const auto step = stream.take_chunk(chunk);
    if (step == AnswerStream::Step::kFailed) return fail(stream.failure());
    if (step == AnswerStream::Step::kDone) break;
  }
  // finish flushes what the joiner still holds and can itself overflow max_answer.
  if (stream.finish() == AnswerStream::Step::kFailed) return fail(stream.failure());
  // A last line without a line feed is dropped unread.
  if (trim_unicode_whitespace(stream.answer()).empty()) {
    return fail(name + " ha restituito una risposta vuota.");
  }
  // Moved out: the stream is discarded right after.
  return std::move(stream.answer());
}

StartedRun::StartedRun(RunningRequests& running, FormatRequest request, ProviderInfo provider)
    : running_(&running),
      request_(std::move(request)),
      provider_(std::move(provider)),
      handle_(std::make_shared<CancelHandle>()) {
  // Registering in the constructor means a cancel sent before stream is called is already stored
  // in the handle and taken at the first wait.
  running_->insert(request_.request_id, handle_);
}

Result<StartedRun> StartedRun::start(RunningRequests& running, const FormatRequest& request) {
  auto provider = find_provider(request.provider_id);
  if (!provider) return fail("Provider sconosciuto: " + request.provider_id);
  // The provider is found before construction, so an unknown id registers nothing.
  return StartedRun(running, request, std::move(*provider));
}

StartedRun::~StartedRun() {
  // A run dropped without streaming still removes its handle. After stream or a move, handle_ is
  // null and this does nothing.
  unregister();
}

void StartedRun::unregister() {
  if (!handle_) return;
  running_->remove(request_.request_id, handle_);
  handle_.reset();
}

Result<std::string> StartedRun::stream(const ProviderConfig& config, const Channel& events,
                                       const RunLimits& limits) {
  // A second call, or a call on a moved-from run, fails here instead of streaming without a
  // registered handle.
  if (!handle_) return fail("Errore interno: la richiesta è già terminata.");
  if (const std::string model = effective_model(provider_, config); !model.empty())
    send_event(events, start_event_json(model));
  // Exceptions become a failure Result, so unregister below always runs and the caller always gets
  // a text.
  Result<std::string> result = [&]() -> Result<std::string> {
    try {
      return stream_answer(request_, provider_, config, *handle_, events, limits);
    } catch (const std::exception& e) {
      return fail("Errore interno durante la richiesta a " + std::string(provider_.name) + ": " +
                  e.what());
    }
  }();
  unregister();
  return result;
}

Result<std::string> run_registered(RunningRequests& running, const FormatRequest& request,
                                   const ProviderInfo& provider, const ProviderConfig& config,
                                   const Channel& events, const RunLimits& limits) {
  // The temporary unregisters inside stream; its destructor then finds handle_ null.
  return StartedRun(running, request, provider).stream(config, events, limits);
}

}  // namespace vellora
