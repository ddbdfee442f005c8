/*
 * Checks split_json_array, which cuts a JSON array into smaller arrays, each holding a run of its
 * top-level elements. An empty result means no cut is made: the text is short enough, is not an
 * array, or has fewer than two elements. Cuts fall only at top-level commas, never inside nested
 * lists, objects or strings, and the second test rejoins the pieces to show that nothing is lost
 * or reordered.
 */
#include "shell/reply_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellora::shell {
namespace {

using Pieces = std::vector<std::string>;

TEST(ReplyPieces, CutsOnlyBetweenTopLevelElements) {
  struct Row {
    const char* name;
    std::string json;
    std::size_t piece_bytes;
    Pieces pieces;
  };
  // Blanks outside the array are dropped, while blanks beside an element stay with it, as in "[3
  // ]"; quotes escaped inside strings do not end the string.
  const Row rows[] = {
      {"short enough for one piece", "[1,2,3]", 7, {}},
      {"not a list", "{\"a\":[1,2,3,4,5,6,7,8]}", 2, {}},
      {"a string", "\"a,b,c,d,e,f,g\"", 2, {}},
      {"an empty list", "[ ]", 1, {}},
      {"one element", "[\"abcdefghij\"]", 2, {}},
      {"numbers", "[1,2,3,4]", 2, {"[1,2]", "[3,4]"}},
      {"blanks around", " \n[ 1 , 2 ,3 ] ", 3, {"[ 1 ]", "[ 2 ]", "[3 ]"}},
      {"nested lists and objects stay whole",
       "[[1,[2,3]],{\"k\":[4,5],\"l\":{}},6]",
       4,
       {"[[1,[2,3]]]", "[{\"k\":[4,5],\"l\":{}}]", "[6]"}},
      {"commas, brackets and escaped quotes inside strings",
       R"(["a,]\",[","b\\",{"c":"}],"}])",
       5,
       {R"(["a,]\",["])", R"(["b\\"])", R"([{"c":"}],"}])"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(split_json_array(row.json, row.piece_bytes), row.pieces);
  }
}

TEST(ReplyPieces, PiecesOfALongListHoldEveryElementInOrder) {
  std::string json = "[";
  // 5000 objects of about 220 bytes each make roughly 1.1 MB, so a 64 KiB budget must give more
  // than ten pieces.
  for (int i = 0; i < 5000; ++i)
    json += (i > 0 ? "," : "") + std::string("{\"n\":") + std::to_string(i) + ",\"t\":\"" +
            std::string(200, 'x') + "\"}";
  json += "]";
  const Pieces pieces = split_json_array(json, 64 * 1024);
  ASSERT_GT(pieces.size(), 10u);
  std::string joined;
  for (const std::string& piece : pieces) {
    // The 260-byte slack covers one element, so a piece may exceed the budget by at most the
    // element that crossed it.
    EXPECT_LE(piece.size(), 64u * 1024 + 260);  // at most one element over
    // Each piece's brackets are stripped and the contents joined by commas; matching the original
    // byte for byte shows no element was dropped, doubled, moved or altered.
    joined += (joined.empty() ? "" : ",") + piece.substr(1, piece.size() - 2);
  }
  EXPECT_EQ("[" + joined + "]", json);
}

}  // namespace
}  // namespace vellora::shell
