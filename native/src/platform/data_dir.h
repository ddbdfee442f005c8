// The per-user application data directory and its neighbours.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "platform/app_identifier.h"

namespace vellora::platform {

// The per-user data folder joined with kAppIdentifier. Not created here.
Result<std::filesystem::path> app_data_dir();

// The per-user configuration folder joined with kAppIdentifier. Not created here.
Result<std::filesystem::path> app_config_dir();

}  // namespace vellora::platform
