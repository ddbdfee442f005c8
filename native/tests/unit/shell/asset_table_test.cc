#include "shell/asset_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/manifest.h"

namespace vellora::shell {
const AssetTable& test_pages();
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr const char* kPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; connect-src ipc: http://ipc.localhost";

TEST(AssetTable, ResolvesWithItsFallbacks) {
  struct Row {
    const char* name;
    const char* path;
    const char* expected;
  };
  const Row rows[] = {
      {"exact file", "/style.css", "/style.css"},
      {"exact page", "/index.html", "/index.html"},
      {"root", "/", "/index.html"},
      {"empty path", "", "/index.html"},
      {"html appended", "/about", "/about.html"},
      {"folder page", "/docs", "/docs/index.html"},
      {"folder page with slash", "/docs/", "/docs/index.html"},
      {"nested file", "/docs/index.html", "/docs/index.html"},
      {"unknown path gets the page", "/no/such/route", "/index.html"},
      {"unknown file gets the page", "/missing.js", "/index.html"},
      {"case matters", "/STYLE.CSS", "/index.html"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const AssetRow* found = test_pages().resolve(row.path);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->key, row.expected);
  }
}

TEST(AssetTable, ServesBytesTypesAndThePolicyOnHtmlOnly) {
  struct Row {
    const char* name;
    const char* path;
    const char* file;
    const char* type;
    bool policy;
  };
  const Row rows[] = {
      {"page", "/", "index.html", "text/html; charset=utf-8", true},
      {"other page", "/about", "about.html", "text/html; charset=utf-8", true},
      {"script", "/test.js", "test.js", "text/javascript; charset=utf-8", false},
      {"style", "/style.css", "style.css", "text/css; charset=utf-8", false},
      {"image", "/pixel.png", "pixel.png", "image/png", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServedAsset served = serve_asset(test_pages(), row.path, kPolicy);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.content_type, row.type);
    EXPECT_EQ(served.body, read_file(std::string(VELLORA_TEST_PAGES_DIR) + "/" + row.file));
    std::string content_type, policy;
    for (const auto& [name, value] : served.headers) {
      if (name == "Content-Type") content_type = value;
      if (name == "Content-Security-Policy") policy = value;
    }
    EXPECT_EQ(content_type, row.type);
    EXPECT_EQ(policy, row.policy ? kPolicy : "");
  }
}

TEST(AssetTable, WithoutThePageUnknownPathsAre404) {
  const AssetTable empty(nullptr, 0);
  EXPECT_EQ(serve_asset(empty, "/", kPolicy).status, 404);
  EXPECT_EQ(serve_asset(empty, "/index.html", kPolicy).status, 404);
}

TEST(AssetTable, ContentTypeFromTheExtension) {
  struct Row {
    const char* key;
    const char* type;
  };
  const Row rows[] = {
      {"/a.svg", "image/svg+xml"},
      {"/a.JS", "text/javascript; charset=utf-8"},
      {"/a.json", "application/json"},
      {"/a.woff2", "font/woff2"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(content_type_for(row.key), row.type);
  }
}

TEST(AssetTable, FrontEndCarriesTheVendorScripts) {
  struct Row {
    const char* key;
    const char* file;
  };
  const Row rows[] = {
      {"/vendor/marked.min.js", "/marked/marked.min.js"},
      {"/vendor/purify.min.js", "/dompurify/dist/purify.min.js"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    const std::string original = read_file(std::string(VELLORA_VENDOR_DIR) + row.file);
    if (original.empty()) GTEST_SKIP() << "node_modules not installed";
    const AssetRow* found = front_end_assets().find(row.key);
    ASSERT_NE(found, nullptr);
    EXPECT_LT(found->size, found->original_size);  // stored compressed
    auto body = decompress(*found);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, original);
  }
}

}  // namespace
}  // namespace vellora::shell
