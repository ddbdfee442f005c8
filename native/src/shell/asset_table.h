// The front-end files embedded in the executable, brotli-compressed, and the
// lookup the URL scheme answers from. Free of GTK so it is tested headless.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vellora::shell {

struct AssetRow {
  const char* key;  // "/" + path inside the front-end folder
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

class AssetTable {
 public:
  // `rows` sorted by key (the packer writes them so); not owned.
  AssetTable(const AssetRow* rows, std::size_t count) : rows_(rows), count_(count) {}

  const AssetRow* find(std::string_view key) const;
  // The row that answers a request for `path`: the exact key, the key with
  // ".html", the key followed by "/index.html", and last the page.
  const AssetRow* resolve(std::string_view path) const;
  std::size_t size() const { return count_; }
  const AssetRow* begin() const { return rows_; }
  const AssetRow* end() const { return rows_ + count_; }

 private:
  const AssetRow* rows_;
  std::size_t count_;
};

inline constexpr std::string_view kStartPageKey = "/index.html";

Result<std::string> decompress(const AssetRow& row);

// From the file name's extension; unknown ones are served as bytes.
std::string_view content_type_for(std::string_view key);

struct ServedAsset {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The whole answer of the scheme for `path`: HTML carries `content_policy` as
// its Content-Security-Policy header; a table without the page answers 404.
ServedAsset serve_asset(const AssetTable& table, std::string_view path,
                        std::string_view content_policy);

// The table packed from the front-end folder at build time.
const AssetTable& front_end_assets();
// The window icon images, keyed "/32x32.png", "/128x128.png", "/256x256.png".
const AssetTable& icon_assets();

}  // namespace vellora::shell
