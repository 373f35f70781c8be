#pragma once
// What a run that ended without its shutdown (a crash, a kill) left in the data folder: the
// tunnel document, which holds the user id and keys, and temporaries of interrupted writes.

#include <filesystem>
#include <memory>

#include "platform/folder_claim.h"

namespace corvane::vpn {

// Claims the data folder and removes the leftovers. When another run of ours holds the folder,
// its document and temporaries are its own: nothing is removed and the result is null. Keep
// the claim for as long as this run may start tunnels.
std::unique_ptr<platform::FolderClaim> clear_leftovers(const std::filesystem::path& data_dir);

}  // namespace corvane::vpn
