#include "providers/stream_lines.h"

#include <cstring>

#include "providers/unicode_text.h"

namespace vellora {

void LineBuffer::append(std::string_view bytes) {
  // Compact once the consumed prefix dominates, so appends stay amortised O(1).
  if (start_ > 0 && start_ >= data_.size() / 2) {
    data_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  data_.append(bytes);
}

bool LineBuffer::has_line() const {
  return std::memchr(data_.data() + scan_, '\n', data_.size() - scan_) != nullptr;
}

std::optional<std::string> next_stream_line(LineBuffer& buffer) {
  std::string& data = buffer.data_;
  const void* found = std::memchr(data.data() + buffer.scan_, '\n', data.size() - buffer.scan_);
  if (found == nullptr) {
    buffer.scan_ = data.size();
    return std::nullopt;
  }
  const std::size_t end = static_cast<const char*>(found) - data.data() + 1;
  const std::string_view raw(data.data() + buffer.start_, end - buffer.start_);
  std::string line = is_valid_utf8(raw) ? std::string(raw) : decode_utf8_lossy(raw);
  buffer.start_ = end;
  buffer.scan_ = end;
  if (buffer.start_ == data.size()) {
    data.clear();
    buffer.start_ = buffer.scan_ = 0;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

}  // namespace vellora
