#pragma once
// The one folder that holds everything Corvane keeps for the user: the store, the tunnel's
// document and, without a runtime folder, the one-copy lock.

#include <filesystem>

#include "platform/paths.h"

namespace corvane::platform {

// "Corvane" in the roaming data folder, else in the working folder when the system cannot tell.
inline std::filesystem::path data_folder() {
  return roaming_data_dir().value_or(".") / "Corvane";
}

}  // namespace corvane::platform
