#include "lib/json_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/owned_fd.h"

namespace vellora::json {

long escape_unit_at(std::string_view s, std::size_t at) {
  const auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (!is_hex(s[i])) return -1;
    unit = unit * 16 + (s[i] <= '9' ? s[i] - '0' : (s[i] | 0x20) - 'a' + 10);
  }
  return unit;
}

namespace {

bool continues_number(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E';
}

// Where the number token that starts at `at` (a digit or '-') ends: a whole
// token, so its exponent's sign is never taken for the start of another.
std::size_t number_token_end(std::string_view s, std::size_t at) {
  const auto in_number = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  std::size_t end = at;
  while (end < s.size() && in_number(s[end]))
    ++end;
  return end;
}

bool starts_number(char c) {
  return c == '-' || (c >= '0' && c <= '9');
}

// Whether `s` may hold a "-0" number token: one not continued by more of a
// number and placed where a value starts (after ':', ',' or '['). Inside texts
// such as identifiers ("…-0a…") this is almost never met, so the full scan
// below runs only when it might matter.
bool has_bare_minus_zero(std::string_view s) {
  for (std::size_t at = s.find("-0"); at != std::string_view::npos; at = s.find("-0", at + 1)) {
    if (at + 2 < s.size() && continues_number(s[at + 2])) continue;
    std::size_t before = at;
    while (before > 0 && (s[before - 1] == ' ' || s[before - 1] == '\t' || s[before - 1] == '\n' ||
                          s[before - 1] == '\r'))
      --before;
    if (before == 0 || s[before - 1] == ':' || s[before - 1] == ',' || s[before - 1] == '[')
      return true;
  }
  return false;
}

// Copies the document `s` with the rewrites the callbacks make, tracking
// whether a byte is inside a string. Outside strings, `outside(at, out)` may
// append a rewrite of the text at `at` and return how many bytes it stands
// for; inside, `escape(at, out)` does the same for each backslash escape. A
// callback that returns 0 leaves the byte (the escape's two bytes) as it is.
template <class Outside, class Escape>
std::string rewrite_document(std::string_view s, Outside&& outside, Escape&& escape) {
  std::string out;
  out.reserve(s.size() + 64 + simdjson::SIMDJSON_PADDING);
  bool in_string = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    std::size_t used = 0;
    if (in_string && c == '\\' && i + 1 < s.size()) {
      used = escape(i, out);
      if (used == 0) {
        out.append(s.substr(i, 2));
        used = 2;
      }
    } else if (in_string || c == '"') {
      if (c == '"') in_string = !in_string;
    } else {
      used = outside(i, out);
    }
    if (used == 0) {
      out.push_back(c);
      used = 1;
    }
    i += used;
  }
  return out;
}

constexpr auto kNoRewrite = [](std::size_t, std::string&) -> std::size_t { return 0; };

// The DOM reads "-0" as the integer 0, which would pass as a whole number
// although it carries a sign. Outside strings it becomes "-0.0", a float, so
// it is refused where a whole number is read and still skipped elsewhere.
void mark_minus_zero_as_float(std::string& bytes) {
  if (!has_bare_minus_zero(bytes)) return;  // the usual case: no full scan
  const std::string_view s(bytes);
  bytes = rewrite_document(
      s,
      [&](std::size_t at, std::string& out) -> std::size_t {
        if (!starts_number(s[at])) return 0;
        const std::string_view token = s.substr(at, number_token_end(s, at) - at);
        out += token == "-0" ? "-0.0" : token;
        return token.size();
      },
      kNoRewrite);
}

// Whether `s` is one number by the JSON grammar.
bool is_json_number(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0')
    ++i;
  else if (!digits())
    return false;
  if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// The DOM refuses a well-formed number that does not fit its types (an
// integer beyond 64 bits, a float beyond double range), which would make the
// whole file unreadable even where the number sits in a member that is only
// skipped. Each such number becomes "0.0": still refused where a whole number,
// a text or a flag is read, and skipped elsewhere. True when anything changed.
bool replace_unrepresentable_numbers(std::string& bytes) {
  simdjson::dom::parser probe;
  bool changed = false;
  const std::string_view s(bytes);
  std::string out = rewrite_document(
      s,
      [&](std::size_t at, std::string& to) -> std::size_t {
        if (!starts_number(s[at])) return 0;
        const std::string_view token = s.substr(at, number_token_end(s, at) - at);
        simdjson::dom::element ignored;
        if (is_json_number(token) &&
            probe.parse(token.data(), token.size()).get(ignored) != simdjson::SUCCESS) {
          to += "0.0";
          changed = true;
        } else {
          to.append(token);
        }
        return token.size();
      },
      kNoRewrite);
  if (changed) bytes = std::move(out);
  return changed;
}

// Rewrites every surrogate escape that is not half of a high-low pair as
// "\ufffd", the replacement character. True when anything changed.
bool replace_lone_surrogates(std::string& bytes) {
  if (bytes.find("\\u") == std::string::npos) return false;
  bool changed = false;
  const std::string_view s(bytes);
  std::string out = rewrite_document(s, kNoRewrite, [&](std::size_t at, std::string& to) {
    const long unit = escape_unit_at(s, at);
    if (unit < 0xD800 || unit > 0xDFFF) return std::size_t{0};  // another escape: as it is
    const long next = unit <= 0xDBFF ? escape_unit_at(s, at + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      to.append(s.substr(at, 12));
      return std::size_t{12};
    }
    to += "\\ufffd";
    changed = true;
    return std::size_t{6};
  });
  if (changed) bytes = std::move(out);
  return changed;
}

std::string describe_type(Element found, std::string_view expected) {
  std::string what;
  switch (found.type()) {
    case simdjson::dom::element_type::ARRAY:
      what = "sequence";
      break;
    case simdjson::dom::element_type::OBJECT:
      what = "map";
      break;
    case simdjson::dom::element_type::INT64:
      what = "integer `" + std::to_string(int64_t(found)) + "`";
      break;
    case simdjson::dom::element_type::UINT64:
      what = "integer `" + std::to_string(uint64_t(found)) + "`";
      break;
    case simdjson::dom::element_type::DOUBLE:
      what = "floating point";
      break;
    case simdjson::dom::element_type::STRING:
      what = "string \"" + std::string(std::string_view(found)) + "\"";
      break;
    case simdjson::dom::element_type::BOOL:
      what = std::string("boolean `") + (bool(found) ? "true" : "false") + "`";
      break;
    case simdjson::dom::element_type::NULL_VALUE:
      what = "null";
      break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

void keep_padding(std::string& bytes) {
  if (bytes.capacity() < bytes.size() + simdjson::SIMDJSON_PADDING)
    bytes.reserve(bytes.size() + simdjson::SIMDJSON_PADDING);
}

// The strict parse, and where it fails, again after the rewrites that let a
// well-formed document through: numbers the DOM cannot hold and, when
// `surrogates` is set, lone surrogate escapes.
std::optional<Element> parse_tolerant(simdjson::dom::parser& parser, std::string& bytes,
                                      bool surrogates) {
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) return std::nullopt;
  mark_minus_zero_as_float(bytes);
  keep_padding(bytes);
  // simdjson validates UTF-8 and refuses anything but JSON white space around
  // one value, so a second value or a stray comma fails here too.
  Element root;
  auto error = parser.parse(bytes.data(), bytes.size(), false).get(root);
  if (error == simdjson::SUCCESS) return root;
  bool changed = surrogates && replace_lone_surrogates(bytes);
  changed = replace_unrepresentable_numbers(bytes) || changed;
  if (!changed) return std::nullopt;
  keep_padding(bytes);
  if (parser.parse(bytes.data(), bytes.size(), false).get(root) != simdjson::SUCCESS)
    return std::nullopt;
  return root;
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO standing at the name must not hang the command; it is
  // refused below like anything that is not a regular file.
  const OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  out.reserve(size + simdjson::SIMDJSON_PADDING);
  out.resize(size);
  std::size_t have = 0;
  for (;;) {
    char probe[4096];
    // Past the size fstat reported, the file has grown: read on in small steps.
    const bool within = have < out.size();
    char* into = within ? out.data() + have : probe;
    const std::size_t room = within ? out.size() - have : sizeof probe;
    const ssize_t n = ::read(fd.get(), into, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    if (!within) out.append(probe, static_cast<std::size_t>(n));
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  if (out.capacity() < have + simdjson::SIMDJSON_PADDING)
    out.reserve(have + simdjson::SIMDJSON_PADDING);
  return out;
}

std::optional<Element> parse_document(simdjson::dom::parser& parser, std::string& bytes) {
  return parse_tolerant(parser, bytes, false);
}

std::optional<Element> parse_arguments(simdjson::dom::parser& parser, std::string& bytes) {
  return parse_tolerant(parser, bytes, true);
}

std::string type_error(Element found, std::string_view expected, bool redact) {
  if (redact && found.is_string()) return "invalid type: string, expected " + std::string(expected);
  return describe_type(found, expected);
}

Result<std::string> read_text(Element value) {
  std::string_view s;
  if (value.get_string().get(s) != simdjson::SUCCESS) return fail(type_error(value, "a string"));
  return std::string(s);
}

Result<bool> read_flag(Element value) {
  bool b = false;
  if (value.get_bool().get(b) != simdjson::SUCCESS) return fail(type_error(value, "a boolean"));
  return b;
}

Result<std::uint64_t> read_whole_number(Element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::UINT64:
      return std::uint64_t(value);
    case simdjson::dom::element_type::INT64: {
      const std::int64_t v = std::int64_t(value);
      if (v < 0) return fail("invalid value: integer `" + std::to_string(v) + "`, expected u64");
      return static_cast<std::uint64_t>(v);
    }
    default:
      return fail(type_error(value, "u64"));
  }
}

}  // namespace vellora::json
