#include "providers/sse_reader.h"

#include <cstring>

#include "lib/text_util.h"

namespace vellora {

void LineBuffer::append(std::string_view bytes) {
  // Compact once the consumed prefix dominates, so appends stay amortised O(1).
  if (start_ > 0 && start_ >= data_.size() / 2) {
    data_.erase(0, start_);
    scan_ -= start_;
    valid_until_ = valid_until_ > start_ ? valid_until_ - start_ : 0;
    region_checked_ = region_checked_ > start_ ? region_checked_ - start_ : 0;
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
    start_ = scan_ = valid_until_ = region_checked_ = 0;
  }
  const void* found = std::memchr(data_.data() + scan_, '\n', data_.size() - scan_);
  if (found == nullptr) {
    scan_ = data_.size();
    return std::nullopt;
  }
  const std::size_t end = static_cast<const char*>(found) - data_.data() + 1;
  std::string_view line(data_.data() + start_, end - start_);
  if (end > valid_until_ && end > region_checked_) {
    // Check every complete line of the buffer at once; a character never
    // spans a line feed, so a valid region means valid lines. Otherwise each
    // line of the region is checked on its own.
    const std::size_t last_lf = data_.rfind('\n');
    region_checked_ = last_lf + 1;
    if (is_valid_utf8(std::string_view(data_).substr(start_, last_lf + 1 - start_))) {
      valid_until_ = last_lf + 1;
    }
  }
  start_ = scan_ = end;
  if (end > valid_until_ && !is_valid_utf8(line)) {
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

void SseReader::append(std::string_view chunk) {
  if (!at_start_) {
    lines_.append(chunk);
    return;
  }
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  head_.append(chunk);
  if (head_.size() < kByteOrderMark.size() && kByteOrderMark.substr(0, head_.size()) == head_) {
    return;  // a mark split across chunks: wait for its end
  }
  at_start_ = false;
  std::string_view rest = head_;
  if (rest.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    rest.remove_prefix(kByteOrderMark.size());
  lines_.append(rest);
  head_.clear();
  head_.shrink_to_fit();
}

SseItem SseReader::next() {
  while (auto line = lines_.next_line_view(repaired_)) {
    if (line->size() > max_line_) return {SseItem::Kind::kTooLong, {}};
    if (line->substr(0, 5) != "data:") continue;
    const std::string_view payload = trim_unicode_whitespace(line->substr(5));
    if (payload.empty()) continue;
    if (payload == "[DONE]") return {SseItem::Kind::kDone, {}};
    return {SseItem::Kind::kData, payload};
  }
  if (lines_.pending_bytes() > max_line_) return {SseItem::Kind::kTooLong, {}};
  return {};
}

}  // namespace vellora
