/*
 * Tests parse_event for each API kind by feeding it one parsed streaming event at a time. For each
 * event it checks the text piece, whether that piece is an error, and which warnings get appended.
 * Each row gives an event and its expected outcome; azure is expected to read OpenAI-shaped
 * chunks.
 */
#include "providers/dialect.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

// One event's expectation. When is_error is set, text is the error message; warnings are only the
// ones this event appends.
struct Row {
  const char* name;
  ApiKind kind;
  const char* json;
  bool is_error;
  std::string text;
  std::vector<std::string> warnings;
};

// The error text expected when Anthropic stops with the "refusal" reason.
const char* kRefusal =
    "Claude ha rifiutato di elaborare questa richiesta (filtro di sicurezza). Prova a riformulare "
    "il testo o usa un altro modello.";

// For Anthropic, only a content_block_delta whose delta type is text_delta with a text field
// yields text, and type names match case-sensitively. A "max_tokens" stop appends
// kTruncatedWarning. An error event with a string message returns that message, even an empty one;
// a number or a missing message gives "errore sconosciuto".
TEST(StreamEvents, EachShapeYieldsItsPieceWarningsOrError) {
  // For Gemini, text comes from the first candidate only, joining its string parts and skipping
  // parts whose thought is the boolean true. An error message that is a string wins, while a
  // non-string one is ignored. A string blockReason becomes an error, MAX_TOKENS appends
  // kTruncatedWarning, and SAFETY or PROHIBITED_CONTENT appends kGeminiSafetyWarning.
  const ApiKind a = ApiKind::kAnthropic, g = ApiKind::kGemini, o = ApiKind::kOpenAi;
  // For OpenAI and azure, delta content from every choice is joined, but only when choices is an
  // array; null content adds nothing. An error message that is a string wins over the choices.
  // "length" appends kTruncatedModelWarning and "content_filter" appends kContentFilterWarning,
  // with reasons matched case-sensitively.
  const Row rows[] = {
      {"anthropic text",
       a,
       R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"Ciao"}})",
       false,
       "Ciao",
       {}},
      {"anthropic other delta type",
       a,
       R"({"type":"content_block_delta","delta":{"type":"input_json_delta","text":"x"}})",
       false,
       "",
       {}},
      {"anthropic text_delta without text",
       a,
       R"({"type":"content_block_delta","delta":{"type":"text_delta"}})",
       false,
       "",
       {}},
      {"anthropic max_tokens",
       a,
       R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})",
       false,
       "",
       {kTruncatedWarning}},
      {"anthropic end_turn",
       a,
       R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
       false,
       "",
       {}},
      {"anthropic refusal",
       a,
       R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})",
       true,
       kRefusal,
       {}},
      {"anthropic error",
       a,
       R"({"type":"error","error":{"message":"Overloaded"}})",
       true,
       "Overloaded",
       {}},
      {"anthropic error empty", a, R"({"type":"error","error":{"message":""}})", true, "", {}},
      {"anthropic error number",
       a,
       R"({"type":"error","error":{"message":3}})",
       true,
       "errore sconosciuto",
       {}},
      {"anthropic error without message", a, R"({"type":"error"})", true, "errore sconosciuto", {}},
      {"anthropic type not a string", a, R"({"type":1})", false, "", {}},
      {"anthropic empty object", a, R"({})", false, "", {}},
      {"anthropic case-sensitive",
       a,
       R"({"type":"Content_Block_Delta","delta":{"type":"text_delta","text":"x"}})",
       false,
       "",
       {}},
      {"gemini parts",
       g,
       R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b","thought":false},{"text":"c","thought":"true"}]}}]})",
       false,
       "abc",
       {}},
      {"gemini thought skipped",
       g,
       R"({"candidates":[{"content":{"parts":[{"text":"hidden","thought":true},{"text":"shown"}]}}]})",
       false,
       "shown",
       {}},
      {"gemini text not a string",
       g,
       R"({"candidates":[{"content":{"parts":[{"text":5},{"text":"x"}]}}]})",
       false,
       "x",
       {}},
      {"gemini second candidate ignored",
       g,
       R"({"candidates":[{"content":{"parts":[{"text":"1"}]}},{"content":{"parts":[{"text":"2"}]}}]})",
       false,
       "1",
       {}},
      {"gemini error", g, R"({"error":{"message":"quota"}})", true, "quota", {}},
      {"gemini error not a string",
       g,
       R"({"error":{"message":{}},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})",
       false,
       "x",
       {}},
      {"gemini block",
       g,
       R"({"promptFeedback":{"blockReason":"OTHER"}})",
       true,
       "Gemini ha bloccato la richiesta (motivo: OTHER).",
       {}},
      {"gemini block number ignored", g, R"({"promptFeedback":{"blockReason":2}})", false, "", {}},
      {"gemini max tokens",
       g,
       R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"MAX_TOKENS"}]})",
       false,
       "x",
       {kTruncatedWarning}},
      {"gemini safety with text",
       g,
       R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"SAFETY"}]})",
       false,
       "x",
       {kGeminiSafetyWarning}},
      {"gemini prohibited",
       g,
       R"({"candidates":[{"finishReason":"PROHIBITED_CONTENT"}]})",
       false,
       "",
       {kGeminiSafetyWarning}},
      {"gemini stop", g, R"({"candidates":[{"finishReason":"STOP"}]})", false, "", {}},
      {"openai two choices",
       o,
       R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})",
       false,
       "ab",
       {}},
      {"openai choices as object", o, R"({"choices":{"delta":{"content":"a"}}})", false, "", {}},
      {"openai length",
       o,
       R"({"choices":[{"delta":{"content":"x"},"finish_reason":"length"}]})",
       false,
       "x",
       {kTruncatedModelWarning}},
      {"openai content filter",
       o,
       R"({"choices":[{"delta":{},"finish_reason":"content_filter"}]})",
       false,
       "",
       {kContentFilterWarning}},
      {"openai error wins",
       o,
       R"({"error":{"message":"bad key"},"choices":[{"delta":{"content":"x"}}]})",
       true,
       "bad key",
       {}},
      {"openai error not a string",
       o,
       R"({"error":{"message":1},"choices":[{"delta":{"content":"x"}}]})",
       false,
       "x",
       {}},
      {"openai null content", o, R"({"choices":[{"delta":{"content":null}}]})", false, "", {}},
      {"openai reason case-sensitive",
       o,
       R"({"choices":[{"finish_reason":"Length"}]})",
       false,
       "",
       {}},
      {"openai array top level", o, R"([1,2])", false, "", {}},
      {"azure streams openai's chunks",
       ApiKind::kAzure,
       R"({"choices":[{"delta":{"content":"x"},"finish_reason":"length"}]})",
       false,
       "x",
       {kTruncatedModelWarning}},
  };
  // One parser serves every row, since each parsed event is used up by parse_event before the next
  // parse replaces it.
  simdjson::dom::parser parser;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starting with an existing entry checks that parse_event appends to the list and never clears
    // or replaces it.
    std::vector<std::string> warnings = {"earlier"};
    const StreamPiece piece =
        dialect_for(row.kind).parse_event(parser.parse(std::string_view(row.json)), warnings);
    EXPECT_EQ(piece.is_error, row.is_error);
    EXPECT_EQ(piece.text, row.text);
    // The expected list is the earlier entry followed by this row's warnings, in order.
    std::vector<std::string> expected = {"earlier"};
    expected.insert(expected.end(), row.warnings.begin(), row.warnings.end());
    EXPECT_EQ(warnings, expected);
  }
}

}  // namespace
}  // namespace vellora
