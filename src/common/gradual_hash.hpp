#pragma once
// A hash set or map (Table: std::unordered_set or std::unordered_map) that is
// never rehashed all at once. When full, its keys move to a table twice the
// size a few at a time, with the next insertions and removals: each change costs
// the same however many keys it holds, so a window thread filling it with a
// million keys never stops for one long rehash, nor for zeroing one huge
// bucket array.
#include <algorithm>
#include <array>
#include <cmath>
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
  element* find(const key_type& key) { return shard(key).find(key); }
  const element* find(const key_type& key) const { return const_cast<GradualHashTable*>(this)->find(key); }
  bool contains(const key_type& key) const { return find(key) != nullptr; }

  // Inserts the element unless its key is there; the element held under the
  // key, and whether it was inserted.
  std::pair<element*, bool> insert(value_type v) {
    Shard& s = shard(key_of(v));
    const auto done = s.insert(std::move(v), limit_base(static_cast<std::size_t>(&s - shards_.data())));
    size_ += done.second ? 1 : 0;
    return done;
  }

  // True when the key was there.
  bool erase(const key_type& key) {
    const bool erased = shard(key).erase(key);
    size_ -= erased ? 1 : 0;
    return erased;
  }

  // Room for n keys in all, in the shards where nothing is moving (a fresh
  // table is reserved in a step that costs its bucket arrays, not its keys).
  void reserve(std::size_t n) {
    const std::size_t each = n / kShards + n / (4 * kShards) + 1;  // a shard's share, with room for uneven hashing
    for (std::size_t i = 0; i < kShards; ++i) shards_[i].reserve(each, limit_base(i));
  }
  // The same in the parts from `first` on of the table's kParts, as many as
  // hold about `room` keys (one at least); the first part not reserved yet,
  // kParts when all are. A table about to take many keys is reserved a slice
  // per frame: memory never touched before costs a page fault per page, so
  // room for all the keys at once would hold one frame for all of them.
  std::size_t reserve_parts(std::size_t n, std::size_t first, std::size_t room) {
    const std::size_t each = n / kShards + n / (4 * kShards) + 1;
    const std::size_t end = std::min(kShards, first + std::max<std::size_t>(1, room / each));
    for (std::size_t i = first; i < end; ++i) shards_[i].reserve(each, limit_base(i));
    return end;
  }
  static constexpr std::size_t kParts = std::size_t{1} << 6;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    for (Shard& s : shards_) s = Shard{};
    size_ = 0;
  }
  // Empties the table; its elements are freed over the queue's later calls.
  void clear(ReleaseQueue& released) {
    for (Shard& s : shards_) {
      released.add(std::move(s.now));
      released.add(std::move(s.old));
      s = Shard{};
    }
    size_ = 0;
  }
  void swap(GradualHashTable& other) noexcept {
    shards_.swap(other.shards_);
    std::swap(size_, other.size_);
  }
  // Calls f on every element, in no order.
  template <class F>
  void for_each(F&& f) const {
    for (const Shard& s : shards_) {
      for (const auto& v : s.now) f(v);
      for (const auto& v : s.old) f(v);
    }
  }

 private:
  // The keys are spread over shards, each a table growing on its own, and the
  // shards' growth points are staggered: a growth costs one shard's bucket
  // array, never one contiguous array for all the keys in a single step.
  static constexpr int kShardBits = 6;
  static constexpr std::size_t kShards = kParts;
  static constexpr std::size_t kMovesPerChange = 4;
  static const key_type& key_of(const value_type& v) {
    if constexpr (requires { typename Table::mapped_type; })
      return v.first;
    else
      return v;
  }
  // The first growth point of shard i, between 16 and 32 keys, evenly apart
  // on a doubling scale; later ones are its doublings.
  static std::size_t limit_base(std::size_t i) {
    return static_cast<std::size_t>(16.0 * std::exp2(static_cast<double>(i) / kShards) + 0.5);
  }

  struct Shard {
    Table now;
    Table old;  // the keys still to move into now
    std::size_t limit = 0;  // now grows when it would hold more

    element* find(const key_type& key) {
      if (auto it = now.find(key); it != now.end()) return &*it;
      if (auto it = old.find(key); it != old.end()) return &*it;
      return nullptr;
    }
    std::pair<element*, bool> insert(value_type v, std::size_t base) {
      if (element* held = find(key_of(v))) return {held, false};
      if (now.size() + 1 > limit) {
        // The moves below empty the old table long before the new one fills;
        // this finishes the rare one that did not.
        while (!old.empty()) move_keys(old.size());
        old.swap(now);
        limit = limit == 0 ? base : 2 * limit;
        while (limit < old.size()) limit *= 2;
        now.reserve(limit);
      }
      element* added = &*now.insert(std::move(v)).first;
      move_keys(kMovesPerChange);
      return {added, true};
    }
    bool erase(const key_type& key) {
      const bool erased = now.erase(key) > 0 || old.erase(key) > 0;
      move_keys(kMovesPerChange);
      return erased;
    }
    void reserve(std::size_t n, std::size_t base) {
      if (!old.empty()) return;
      if (limit == 0) limit = base;
      while (limit < n) limit *= 2;
      now.reserve(limit);
    }
    void move_keys(std::size_t n) {
      for (; n > 0 && !old.empty(); --n) now.insert(old.extract(old.begin()));
    }
  };

  Shard& shard(const key_type& key) { return shards_[typename Table::hasher{}(key) >> (8 * sizeof(std::size_t) - kShardBits)]; }

  std::array<Shard, kShards> shards_;
  std::size_t size_ = 0;
};

}  // namespace velko
