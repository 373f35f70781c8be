#pragma once
// A claim on a folder, held by one process of ours at a time for as long as the object lives.
// The system drops it when the process ends, however it ends, so a crashed run holds nothing.

#include <filesystem>
#include <memory>

namespace corvane::platform {

class FolderClaim {
 public:
  virtual ~FolderClaim() = default;
};

// The claim, or null when another process holds it (or the folder cannot take the claim's
// file, "corvane.claim").
std::unique_ptr<FolderClaim> try_claim_folder(const std::filesystem::path& folder);

}  // namespace corvane::platform
