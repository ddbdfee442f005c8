/*
 * Runs the utility commands through StoreTest's synchronous call and checks their replies and
 * effects. The catalogue reply is compared with catalog_json, its element count and a pinned file.
 * cancel_request is exercised against the shared running_requests table. export_text_file is
 * checked for its line endings and its error replies.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>

#include "lib/cancel_handle.h"
#include "providers/catalog.h"
#include "store_fixture.h"

namespace vellora {
namespace {

using testing::read_file;

class UtilityCommandsTest : public testing::StoreTest {};

TEST_F(UtilityCommandsTest, CatalogueReplyIsTheWholeCatalogue) {
  auto answer = call("get_catalog");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, catalog_json());
  simdjson::dom::parser parser;
  simdjson::dom::array list = parser.parse(answer.payload).get_array();
  EXPECT_EQ(list.size(), provider_catalog().size());
  // A second call returns the same bytes, so the reply does not vary between calls.
  EXPECT_EQ(answer.payload, call("get_catalog").payload);
}

// The reply's bytes as they stood when the catalogue last changed on purpose
// (build/release/tests/print_catalog writes them): a change in how the
// catalogue is written down leaves them as they are.
TEST_F(UtilityCommandsTest, CatalogueReplyKeepsItsBytes) {
  auto answer = call("get_catalog");
  ASSERT_TRUE(answer.ok);
  const std::filesystem::path pin =
      std::filesystem::path(VELLORA_TEST_DATA_DIR) / "get_catalog_reply.json";
  // The pinned file ends with a newline that the reply lacks, hence the appended "\n".
  EXPECT_EQ(answer.payload + "\n", read_file(pin));
}

TEST_F(UtilityCommandsTest, CancelSignalsOnlyARegisteredRun) {
  auto shared = state_.get<AppShared>();
  auto handle = std::make_shared<CancelHandle>();
  shared->running_requests.insert("run-1", handle);
  // The lookup is case-sensitive: "RUN-1" signals nothing, yet the reply is still "null".
  EXPECT_EQ(call("cancel_request", R"({"requestId":"RUN-1"})").payload, "null");
  EXPECT_FALSE(handle->try_take());
  // Two cancels of the same run collapse into one permit, as the takes below show.
  EXPECT_EQ(call("cancel_request", R"({"requestId":"run-1"})").payload, "null");
  EXPECT_EQ(call("cancel_request", R"({"requestId":"run-1"})").payload, "null");
  EXPECT_TRUE(handle->try_take());
  EXPECT_FALSE(handle->try_take());  // two signals leave one permit
  // Signalling does not take the run out of the table.
  EXPECT_TRUE(shared->running_requests.contains("run-1"));
}

TEST_F(UtilityCommandsTest, ExportWritesCrLfAndCreatesNoFolder) {
  const auto path = root_ / "out.md";
  struct Row {
    const char* name;
    const char* content;
    // content is spliced raw into the JSON text, so R"(a\nb)" is a JSON escape that the command
    // decodes to a real LF, while bytes is what must be on disk.
    std::string bytes;
  } rows[] = {
      {"LF", R"(a\nb)", "a\r\nb"},        {"CR LF", R"(a\r\nb)", "a\r\nb"},
      {"lone CR", R"(a\rb)", "a\rb"},     {"CR CR LF", R"(\r\r\n)", "\r\r\n"},
      {"LF CR", R"(\n\r)", "\r\n\r"},     {"UTF-8 as is", "\xC3\xA9", "\xC3\xA9"},
      {"empty empties the file", "", ""},
  };
  // Each bare LF becomes CR LF, an LF already after a CR stays, and a lone CR is untouched; for
  // example "\n\r" becomes "\r\n\r". Every row writes the same path, so the empty row shows the
  // file is truncated, not appended to.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto answer = call("export_text_file",
                       R"({"path":")" + path.string() + R"(","content":")" + row.content + "\"}");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, "null");
    EXPECT_EQ(read_file(path), row.bytes);
  }
  const auto nowhere = root_ / "missing" / "out.txt";
  // The parent folder does not exist: the command fails and does not create it.
  auto failed = call("export_text_file", R"({"path":")" + nowhere.string() + R"(","content":"x"})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.payload, "Impossibile scrivere il file: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(root_ / "missing"));

  auto cut = call("export_text_file",
                  R"({"path":")" + (root_ / "cut.md").string() + R"(\u0000.txt","content":"x"})");
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cut.payload, "Impossibile scrivere il file: Invalid argument (os error 22)");
  EXPECT_FALSE(std::filesystem::exists(root_ / "cut.md"));
}

}  // namespace
}  // namespace vellora
