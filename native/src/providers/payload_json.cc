#include "providers/payload_json.h"

#include <cstring>

#include "lib/json_reader.h"
#include "lib/text_util.h"

namespace vellora {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// For every U+FFFD that the strings of the tolerant reading hold, in document
// order: the lone half escape it stands for, or 0 where the text itself held
// U+FFFD (raw or escaped). True when any half was found.
bool replacement_sources(std::string_view s, std::vector<std::uint16_t>& sources) {
  sources.clear();
  bool any = false;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (!in_string) {
      in_string = c == '"';
      ++i;
    } else if (c == '"') {
      in_string = false;
      ++i;
    } else if (c == '\\') {
      const long unit = json::escape_unit_at(s, i);
      if (unit < 0) {
        i += 2;  // a one-letter escape
      } else if (unit >= 0xD800 && unit <= 0xDBFF && json::escape_unit_at(s, i + 6) >= 0xDC00 &&
                 json::escape_unit_at(s, i + 6) <= 0xDFFF) {
        i += 12;  // a whole pair
      } else {
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          sources.push_back(static_cast<std::uint16_t>(unit));
          any = true;
        } else if (unit == 0xFFFD) {
          sources.push_back(0);
        }
        i += 6;
      }
    } else if (s.compare(i, 3, kReplacement) == 0) {
      sources.push_back(0);
      i += 3;
    } else {
      ++i;
    }
  }
  return any;
}

// Puts the lone halves back where the tolerant reading wrote U+FFFD, walking
// the strings in document order (a key before its value), so the n-th U+FFFD
// met is the n-th source. The DOM's strings live in the parser's own writable
// buffer, and a half takes as many bytes as U+FFFD, so each is rewritten in
// place. Keys keep U+FFFD: nothing reads them as text.
class HalfRestorer {
 public:
  explicit HalfRestorer(const std::vector<std::uint16_t>& sources) : sources_(sources) {}

  void walk(simdjson::dom::element value) {
    std::string_view text;
    simdjson::dom::array items;
    simdjson::dom::object fields;
    if (value.get_string().get(text) == simdjson::SUCCESS) {
      restore(text, true);
    } else if (value.get_array().get(items) == simdjson::SUCCESS) {
      for (simdjson::dom::element item : items)
        walk(item);
    } else if (value.get_object().get(fields) == simdjson::SUCCESS) {
      for (simdjson::dom::key_value_pair field : fields) {
        restore(field.key, false);
        walk(field.value);
      }
    }
  }

 private:
  void restore(std::string_view text, bool rewrite) {
    for (std::size_t at = text.find(kReplacement); at != std::string_view::npos;
         at = text.find(kReplacement, at + 3)) {
      if (next_ >= sources_.size()) return;  // never met: the two readings agree
      const std::uint16_t unit = sources_[next_++];
      if (unit == 0 || !rewrite) continue;
      std::string half;
      append_surrogate_half(half, unit);
      std::memcpy(const_cast<char*>(text.data()) + at, half.data(), half.size());
    }
  }

  const std::vector<std::uint16_t>& sources_;
  std::size_t next_ = 0;
};

}  // namespace

simdjson::simdjson_result<simdjson::dom::element> PayloadParser::parse(std::string_view payload) {
  if (padded_.size() < payload.size() + simdjson::SIMDJSON_PADDING) {
    padded_.resize(payload.size() + simdjson::SIMDJSON_PADDING);
  }
  if (!payload.empty()) std::memcpy(padded_.data(), payload.data(), payload.size());
  simdjson::dom::element root;
  const auto error = parser_.parse(padded_.data(), payload.size(), false).get(root);
  if (error == simdjson::SUCCESS) return simdjson::dom::element(root);
  if (error != simdjson::NUMBER_ERROR && error != simdjson::STRING_ERROR) return error;
  repaired_.assign(payload);
  auto tolerant = json::parse_arguments(parser_, repaired_);
  if (!tolerant) return error;
  // The first fault the DOM met may be a number with a lone half after it.
  if (halves_ == LoneHalves::kKeep && replacement_sources(payload, sources_)) {
    HalfRestorer(sources_).walk(*tolerant);
  }
  return simdjson::dom::element(*tolerant);
}

}  // namespace vellora
