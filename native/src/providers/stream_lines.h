// Splits a streamed body into lines. Only the incomplete last line is kept
// between chunks.
#pragma once

#include <cstddef>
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

}  // namespace vellora
