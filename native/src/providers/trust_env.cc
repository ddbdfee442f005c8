/*
 * A set CURL_CA_BUNDLE returns at once, so SSL_CERT_DIR is then ignored.
 */
#include "providers/trust_env.h"

namespace vellora {

TrustChoice trust_from_env(const EnvLookup& env) {
  TrustChoice choice;
  if (auto bundle = env("CURL_CA_BUNDLE")) {
    choice.ca_file = *bundle;
    return choice;
  }
  if (auto file = env("SSL_CERT_FILE")) choice.ca_file = *file;
  if (auto dir = env("SSL_CERT_DIR")) choice.ca_dir = *dir;
  return choice;
}

}  // namespace vellora
