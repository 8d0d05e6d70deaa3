#pragma once
// A hash set or map (Table: std::unordered_set or std::unordered_map) that is
// never rehashed all at once. When full, its keys move to a table twice the
// size a few at a time, with the next insertions and removals: each change costs
// the same however many keys it holds, so a window thread filling it with a
// million keys never stops for one long rehash.
#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "common/release_queue.hpp"

namespace velko {

template <class Table>
class GradualHashTable {
 public:
  using key_type = typename Table::key_type;
  using value_type = typename Table::value_type;
  // What a look-up hands out: a set's keys are read-only, a map's values writable.
  using element = std::remove_reference_t<decltype(*std::declval<Table&>().begin())>;

  // The element with this key, or null. Elements never move while they are held.
  element* find(const key_type& key) {
    if (auto it = now_.find(key); it != now_.end()) return &*it;
    if (auto it = old_.find(key); it != old_.end()) return &*it;
    return nullptr;
  }
  const element* find(const key_type& key) const { return const_cast<GradualHashTable*>(this)->find(key); }
  bool contains(const key_type& key) const { return find(key) != nullptr; }

  // Inserts the element unless its key is there; the element held under the
  // key, and whether it was inserted.
  std::pair<element*, bool> insert(value_type v) {
    if (element* held = find(key_of(v))) return {held, false};
    if (now_.size() + 1 > now_.max_load_factor() * static_cast<float>(now_.bucket_count())) {
      // The moves below empty the old table long before the new one fills;
      // this finishes the rare one that did not.
      while (!old_.empty()) move_keys(old_.size());
      old_.swap(now_);
      now_.reserve(std::max<std::size_t>(64, 2 * old_.size()));
    }
    element* added = &*now_.insert(std::move(v)).first;
    move_keys(kMovesPerChange);
    return {added, true};
  }

  // True when the key was there.
  bool erase(const key_type& key) {
    const bool erased = now_.erase(key) > 0 || old_.erase(key) > 0;
    move_keys(kMovesPerChange);
    return erased;
  }

  // Room for n keys in all, when nothing is moving (a fresh table is reserved in
  // a step that costs its bucket array, not its keys).
  void reserve(std::size_t n) {
    if (old_.empty()) now_.reserve(n);
  }
  std::size_t size() const { return now_.size() + old_.size(); }
  bool empty() const { return now_.empty() && old_.empty(); }
  void clear() {
    now_.clear();
    old_.clear();
  }
  // Empties the table; its elements are freed over the queue's later calls.
  void clear(ReleaseQueue& released) {
    released.add(std::move(now_));
    released.add(std::move(old_));
    now_ = Table{};
    old_ = Table{};
  }
  void swap(GradualHashTable& other) noexcept {
    now_.swap(other.now_);
    old_.swap(other.old_);
  }
  // Calls f on every element, in no order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& v : now_) f(v);
    for (const auto& v : old_) f(v);
  }

 private:
  static constexpr std::size_t kMovesPerChange = 4;
  static const key_type& key_of(const value_type& v) {
    if constexpr (requires { typename Table::mapped_type; })
      return v.first;
    else
      return v;
  }
  void move_keys(std::size_t n) {
    for (; n > 0 && !old_.empty(); --n) now_.insert(old_.extract(old_.begin()));
  }

  Table now_;
  Table old_;  // the keys still to move into now_
};

}  // namespace velko
