#include "shell/scheme.h"

#include "shell/asset_table.h"
#include "shell/glib_ref.h"

namespace vellora::shell {
namespace {

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer manifest_ptr) {
  const auto* manifest = static_cast<const AppManifest*>(manifest_ptr);
  ServedAsset asset;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const GChars path(g_uri_unescape_string(raw_path != nullptr ? raw_path : "/", nullptr));
  // Only the application's own origin is served; "%00" and the like do not decode.
  if (path == nullptr || !is_own_uri(uri)) {
    asset.status = 404;
    asset.content_type = "text/plain; charset=utf-8";
    asset.headers.emplace_back("Content-Type", asset.content_type);
    asset.body = "not found";
  } else {
    asset = serve_asset(*manifest->assets, path.get(), manifest->content_security_policy);
  }

  const gsize size = asset.body.size();
  const GBytesRef bytes(g_bytes_new(asset.body.data(), size));
  const auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(asset.status), nullptr);
  // Both are needed: the type alone does not reach the policy checks, the
  // header alone makes the main frame fail to load.
  webkit_uri_scheme_response_set_content_type(response.get(), asset.content_type.c_str());
  auto headers =
      adopt<soup_message_headers_unref>(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  for (const auto& [name, value] : asset.headers)
    soup_message_headers_replace(headers.get(), name.c_str(), value.c_str());
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::string start_page_uri(const AppManifest& manifest) {
  return std::string(kAppOrigin) + "/" + manifest.start_page;
}

bool is_own_uri(std::string_view uri) {
  const std::string_view origin = kAppOrigin;
  if (uri.substr(0, origin.size()) != origin) return false;
  // "vellora://localhost.example/" or "vellora://localhost:8080/" are other origins.
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

void register_app_scheme(WebKitWebContext* context, const AppManifest& manifest) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, answer_scheme_request,
                                         const_cast<AppManifest*>(&manifest), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  // Without CORS the engine skips the handler for top-level loads.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace vellora::shell
