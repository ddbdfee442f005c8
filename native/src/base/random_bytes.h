// Bytes from the system's random source.
#pragma once

#include <cstddef>

#include "base/result.h"

namespace vellora {

// Fills `out` with `size` bytes from getrandom, retrying after interruptions
// and partial fills. Fails with "generazione casuale non riuscita: <os error>".
Result<void> random_bytes(void* out, std::size_t size);

}  // namespace vellora
