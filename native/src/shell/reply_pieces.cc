/*
 * Cuts a JSON array into smaller arrays in one scan over its bytes. The scan tracks strings and
 * nesting depth and cuts only at top-level commas.
 */
#include "shell/reply_pieces.h"

namespace vellora::shell {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::vector<std::string> split_json_array(std::string_view json, std::size_t piece_bytes) {
  std::size_t open = 0;
  while (open < json.size() && is_blank(json[open]))
    ++open;
  // Nothing is split when the text is not an array, or when it fits in piece_bytes from the
  // bracket on.
  if (open == json.size() || json[open] != '[' || json.size() - open <= piece_bytes) return {};
  std::vector<std::string> pieces;
  std::size_t start = open + 1;  // of the current piece's first element
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = open; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      // The escaped character is skipped, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      // Only the outer array's close, with depth back at 0, ends the scan.
      if (--depth > 0) continue;
      // The array's end: what is left is the last piece.
      pieces.push_back("[" + std::string(json.substr(start, i - start)) + "]");
      break;
    } else if (c == ',' && depth == 1 && i - start >= piece_bytes) {
      pieces.push_back("[" + std::string(json.substr(start, i - start)) + "]");
      start = i + 1;
    }
  }
  // A single piece would just be the whole array again, so that case returns none.
  if (pieces.size() < 2) return {};
  return pieces;
}

}  // namespace vellora::shell
