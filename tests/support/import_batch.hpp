#pragma once
// A batch compared with the list of paths a test expects it to hold.
#include <filesystem>
#include <vector>

#include "media/import.hpp"

namespace velko::media {

inline bool operator==(const ImportBatch& batch, const std::vector<std::filesystem::path>& paths) {
  return batch == ImportBatch(paths);
}

}  // namespace velko::media
