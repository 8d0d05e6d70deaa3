#pragma once
// A set of paths in which two spellings of the same components are one entry.
#include <cstddef>
#include <filesystem>
#include <unordered_set>
#include <utility>

#include "common/gradual_hash.hpp"
#include "common/release_queue.hpp"
#include "platform/path_compare.hpp"

namespace velko::app {

class PathSet {
 public:
  // True when the path was not in the set yet.
  bool insert(const std::filesystem::path& p) { return keys_.insert(platform::path_key(p)).second; }
  // True when the path was in the set.
  bool erase(const std::filesystem::path& p) { return keys_.erase(platform::path_key(p)); }
  bool contains(const std::filesystem::path& p) const { return keys_.contains(platform::path_key(p)); }
  // The same with the path's key (platform::path_key) computed already.
  bool insert_key(platform::OsString key) { return keys_.insert(std::move(key)).second; }
  // Takes every path of the other set; in constant time when this one is empty.
  void merge(PathSet&& other) {
    if (keys_.empty())
      keys_.swap(other.keys_);
    else
      other.keys_.for_each([&](const platform::OsString& k) { keys_.insert(k); });
    other.clear();
  }
  void reserve(std::size_t n) { keys_.reserve(n); }
  std::size_t reserve_parts(std::size_t n, std::size_t first, std::size_t room) {
    return keys_.reserve_parts(n, first, room);
  }
  static constexpr std::size_t kParts = GradualHashTable<std::unordered_set<platform::OsString>>::kParts;
  void clear() { keys_.clear(); }
  // Empties the set; its keys are freed over the queue's later calls.
  void clear(ReleaseQueue& released) { keys_.clear(released); }
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }

 private:
  GradualHashTable<std::unordered_set<platform::OsString>> keys_;
};

}  // namespace velko::app
