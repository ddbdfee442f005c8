// The Italian texts for a failed HTTP exchange with a provider.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "providers/catalog.h"
#include "providers/http_client.h"

namespace vellora {

// A transport failure: a connection failure anywhere in the chain first (with
// its own text for a provider that is a local service), then a time-out, then
// any other failure.
std::string network_error_message(const TransportError& error, const ProviderInfo& provider);

// A reply outside 200..299: the provider's own message when the body carries
// one as a JSON string, else the body cut after 600 characters; then a hint
// that follows from the status.
std::string http_error_message(const ProviderInfo& provider, std::uint16_t status,
                               std::string_view body);

}  // namespace vellora
