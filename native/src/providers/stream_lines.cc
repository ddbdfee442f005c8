/*
 * Splits streamed bytes at line feeds, using one buffer, an offset past the consumed lines, and a
 * scan position so that no byte is searched twice. Lines are handed out as views, copied into
 * caller storage and repaired when they are not valid UTF-8.
 */
#include "providers/stream_lines.h"

#include <cstring>

#include "lib/text_util.h"
#include "providers/unicode_text.h"

namespace vellora {

void LineBuffer::append(std::string_view bytes) {
  // Compact once the consumed prefix dominates, so appends stay amortised O(1).
  if (start_ > 0 && start_ >= data_.size() / 2) {
    // Erasing moves the bytes, so both offsets drop by start_; scan_ is never below start_.
    data_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  data_.append(bytes);
}

bool LineBuffer::has_line() const {
  return std::memchr(data_.data() + scan_, '\n', data_.size() - scan_) != nullptr;
}

std::optional<std::string_view> LineBuffer::next_line_view(std::string& repaired) {
  if (start_ == data_.size() && start_ > 0) {
    data_.clear();  // everything handed out: start over at the front
    start_ = scan_ = 0;
  }
  const void* found = std::memchr(data_.data() + scan_, '\n', data_.size() - scan_);
  if (found == nullptr) {
    scan_ = data_.size();
    return std::nullopt;
  }
  const std::size_t end = static_cast<const char*>(found) - data_.data() + 1;
  std::string_view line(data_.data() + start_, end - start_);
  // Both offsets move past the line feed before the view is returned, so the next call searches
  // the following line.
  start_ = scan_ = end;
  if (!is_valid_utf8(line)) {
    repaired = utf8_lossy(line);
    line = repaired;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

std::optional<std::string> next_stream_line(LineBuffer& buffer) {
  std::string repaired;
  auto line = buffer.next_line_view(repaired);
  if (!line) return std::nullopt;
  return std::string(*line);
}

}  // namespace vellora
