#pragma once
// A set of paths in which two spellings of the same components are one entry.
#include <cstddef>
#include <filesystem>
#include <unordered_set>

#include "platform/path_compare.hpp"

namespace velko::app {

class PathSet {
 public:
  // True when the path was not in the set yet.
  bool insert(const std::filesystem::path& p) { return keys_.insert(platform::path_key(p)).second; }
  // True when the path was in the set.
  bool erase(const std::filesystem::path& p) { return keys_.erase(platform::path_key(p)) > 0; }
  bool contains(const std::filesystem::path& p) const { return keys_.count(platform::path_key(p)) > 0; }
  void clear() { keys_.clear(); }
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }

 private:
  std::unordered_set<platform::OsString> keys_;
};

}  // namespace velko::app
