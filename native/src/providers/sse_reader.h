// Reads a provider's event stream: chunks of bytes in, "data:" payloads and
// the end marker out. Pure: no I/O, no clock.
//
// A line is every byte up to and including a line feed (next_stream_line);
// only a line that begins with "data:" exactly carries something, and its
// payload is the rest with Unicode white space trimmed. Comments, "event:"
// and "id:" lines, blank lines and empty payloads are skipped; "[DONE]" ends
// the stream. Bytes after the last line feed wait for the next chunk and are
// never handed out at the end of the body. A byte-order mark at the very start
// of the stream is dropped, as every event-stream reader does, so that the
// first line still begins with "data:".
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

class LineBuffer {
 public:
  void append(std::string_view bytes);
  bool has_line() const;
  std::size_t pending_bytes() const { return data_.size() - start_; }

  // next_stream_line without a copy for a line that is valid UTF-8: the view
  // points into the buffer (or into `repaired` when bytes had to be replaced)
  // and stays valid until the next call or append.
  std::optional<std::string_view> next_line_view(std::string& repaired);

 private:
  std::string data_;
  std::size_t start_ = 0;  // bytes before it are consumed
  std::size_t scan_ = 0;   // no line feed before it (from start_)
  // Bytes before it are known to be valid UTF-8 and end with a line feed:
  // checked once per chunk, not once per line.
  std::size_t valid_until_ = 0;
  std::size_t region_checked_ = 0;  // the region check ran up to here
};

// The bytes up to and including the first line feed, taken out of the buffer,
// decoded as UTF-8 with every invalid sequence replaced by U+FFFD, without the
// carriage returns and line feeds at its end. A carriage return alone ends no
// line. Nothing when the buffer holds no line feed.
std::optional<std::string> next_stream_line(LineBuffer& buffer);

struct SseItem {
  enum class Kind : unsigned char {
    kNeedMore,  // every complete line is handled: append the next chunk
    kData,      // `payload` holds one trimmed, non-empty payload
    kDone,      // "[DONE]": nothing after it is read
    kTooLong,   // a line, or the bytes still waiting for their line feed, passed the bound
  };
  Kind kind = Kind::kNeedMore;
  std::string_view payload;  // valid until the next call or append
};

class SseReader {
 public:
  // A line longer than `max_line` bytes (after its line end is removed and
  // invalid bytes are replaced) stops the stream, and so do more than
  // `max_line` bytes without a line feed.
  explicit SseReader(std::size_t max_line = std::numeric_limits<std::size_t>::max())
      : max_line_(max_line) {}

  void append(std::string_view chunk);
  SseItem next();

 private:
  std::size_t max_line_;
  std::string head_;  // the stream's first bytes while they may still be a byte-order mark
  bool at_start_ = true;
  LineBuffer lines_;
  std::string repaired_;  // a line whose invalid bytes were replaced
};

}  // namespace vellora
