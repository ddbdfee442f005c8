// A long JSON array cut into shorter arrays of whole elements, so that a long
// reply can cross to the page a piece per turn of the main loop: turning tens of
// megabytes into one script value held the loop, and with it input and drawing,
// for most of a second.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::shell {

// `json` must be valid JSON. When it is an array whose elements do not fit in one
// piece of `piece_bytes`, the arrays (each of whole elements, in order, of about
// that size or one element) whose concatenation is that array; otherwise none.
std::vector<std::string> split_json_array(std::string_view json, std::size_t piece_bytes);

}  // namespace vellora::shell
