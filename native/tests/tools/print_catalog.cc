// print_catalog: writes the provider catalogue to standard output exactly as
// get_catalog replies it, followed by a newline. The page tests' shell double
// answers get_catalog with it, so the page is tested against the real
// catalogue rather than a copy of it.
#include <cstdio>
#include <string>

#include "providers/catalog.h"

int main() {
  const std::string json = vellora::catalog_json();
  const bool written = std::fwrite(json.data(), 1, json.size(), stdout) == json.size() &&
                       std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
  return written ? 0 : 1;
}
