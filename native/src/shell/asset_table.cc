/*
 * Answers requests for the embedded front end from a table of brotli-compressed rows. resolve maps
 * a request path to a row through a fixed chain of fallbacks, decompress restores the row's bytes,
 * and content_type_for picks a type from the extension. serve_asset joins the three into a status,
 * headers and a body. Every lookup is a binary search, so the rows must stay sorted by key.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace vellora::shell {

// lower_bound finds the first row whose key is not less than `key`. It is a hit only when that key
// is equal; otherwise the result is null.
const AssetRow* AssetTable::find(std::string_view key) const {
  const AssetRow* it = std::lower_bound(
      begin(), end(), key, [](const AssetRow& row, std::string_view k) { return row.key < k; });
  if (it != end() && it->key == key) return it;
  return nullptr;
}

const AssetRow* AssetTable::resolve(std::string_view path) const {
  std::string key(path);
  // An empty or relative path gets a leading slash: "" becomes "/" and "docs" becomes "/docs".
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  if (const AssetRow* row = find(key)) return row;
  // "/about" with no exact row is tried as "/about.html".
  if (const AssetRow* row = find(key + ".html")) return row;
  // "/docs/" and "/docs" both mean the folder's page.
  std::string folder = key;
  // Trailing slashes are stripped so both forms reach the same page: "/docs/" becomes "/docs",
  // then "/docs/index.html". "/" becomes "", which gives "/index.html".
  while (!folder.empty() && folder.back() == '/')
    folder.pop_back();
  if (const AssetRow* row = find(folder + "/index.html")) return row;
  // An unmatched path falls back to the start page. The result is null only when the table lacks
  // that page.
  return find(kStartPageKey);
}

Result<std::string> decompress(const AssetRow& row) {
  // The buffer is sized to the recorded original size. `size` goes in as the buffer's capacity and
  // comes back as the number of bytes written.
  std::string out(row.original_size, '\0');
  size_t size = out.size();
  auto status =
      BrotliDecoderDecompress(row.size, row.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  // Any length other than the recorded one also counts as damage, so a truncated body is never
  // served.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != row.original_size)
    return fail(std::string("embedded file ") + row.key + " is damaged");
  return out;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr std::array<Type, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".map", "application/json"},
  }};
  // Only the last path segment is searched for a dot, so "/a.b/file" has no extension. "/app.JS"
  // gives ".JS", which is lowered to ".js" and matched to javascript.
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    for (char& c : ext)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& t : kTypes)
      if (t.ext == ext) return t.mime;
  }
  return "application/octet-stream";
}

ServedAsset serve_asset(const AssetTable& table, std::string_view path,
                        std::string_view content_policy) {
  ServedAsset out;
  const AssetRow* row = table.resolve(path);
  // This happens only when resolve found nothing, which means the start page is not in the table
  // either.
  if (row == nullptr) {
    out.status = 404;
    out.content_type = "text/plain; charset=utf-8";
    out.body = "not found";
    out.headers.emplace_back("Content-Type", out.content_type);
    return out;
  }
  auto body = decompress(*row);
  if (!body) {
    out.status = 500;
    out.content_type = "text/plain; charset=utf-8";
    out.body = body.error();
    out.headers.emplace_back("Content-Type", out.content_type);
    return out;
  }
  out.body = std::move(*body);
  out.content_type = std::string(content_type_for(row->key));
  // The engine needs the type in the headers too once a policy applies.
  out.headers.emplace_back("Content-Type", out.content_type);
  // rfind at position 0 is a prefix test, so "text/html; charset=utf-8" matches and the policy
  // header goes on HTML pages only.
  if (out.content_type.rfind("text/html", 0) == 0)
    out.headers.emplace_back("Content-Security-Policy", std::string(content_policy));
  return out;
}

}  // namespace vellora::shell
