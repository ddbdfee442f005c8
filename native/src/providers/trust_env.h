// Which root certificates verify a server (and an HTTPS proxy). By default
// libcurl's own compiled-in bundle and directory, which are the distribution's
// (Debian's /etc/ssl/certs/ca-certificates.crt, Fedora's
// /etc/pki/tls/certs/ca-bundle.crt), so nothing is named here. The environment
// may name others, read the way the curl program reads them:
// "CURL_CA_BUNDLE" names the bundle file and then wins alone; otherwise
// "SSL_CERT_FILE" replaces the bundle file and "SSL_CERT_DIR" the hashed
// directory, each on its own, as in every OpenSSL program (a directory named
// without a file keeps the default bundle beside it).
#pragma once

#include <string>

#include "providers/proxy_env.h"

namespace vellora {

struct TrustChoice {
  std::string ca_file;  // empty: libcurl's default bundle
  std::string ca_dir;   // empty: libcurl's default directory
};

TrustChoice trust_from_env(const EnvLookup& env = process_env);

}  // namespace vellora
