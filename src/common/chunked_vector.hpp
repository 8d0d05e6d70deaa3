#pragma once
// A sequence kept in blocks of a fixed number of elements: appending never moves
// the elements already held, and never takes a block in proportion to all of
// them, so a window thread filling it with a million elements spends the same
// on each one. Elements stay at their addresses until they are removed.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace velko {

template <class T>
class ChunkedVector {
  // Elements per block: a block takes 64 KiB.
  static constexpr std::size_t kBlock = std::max<std::size_t>(1, 65536 / sizeof(T));

 public:
  using value_type = T;

  ChunkedVector() = default;
  // A copy gets whole blocks of its own, so that appending to it moves nothing either.
  ChunkedVector(const ChunkedVector& o) {
    o.for_each([this](const T& v) { push_back(v); });
  }
  ChunkedVector& operator=(const ChunkedVector& o) {
    if (this != &o) *this = ChunkedVector(o);
    return *this;
  }
  ChunkedVector(ChunkedVector&& o) noexcept : blocks_(std::move(o.blocks_)), size_(std::exchange(o.size_, 0)) {
    o.blocks_.clear();
  }
  ChunkedVector& operator=(ChunkedVector&& o) noexcept {
    if (this != &o) {
      blocks_ = std::move(o.blocks_);
      size_ = std::exchange(o.size_, 0);
      o.blocks_.clear();
    }
    return *this;
  }

  void push_back(T v) {
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    blocks_.back().push_back(std::move(v));
    ++size_;
  }
  void pop_back() {
    blocks_.back().pop_back();
    if (blocks_.back().empty()) blocks_.pop_back();
    --size_;
  }
  T& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  T& back() { return blocks_.back().back(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }

  template <class F>
  void for_each(F&& f) {
    for (auto& b : blocks_)
      for (auto& v : b) f(v);
  }
  template <class F>
  void for_each(F&& f) const {
    for (const auto& b : blocks_)
      for (const auto& v : b) f(v);
  }

 private:
  std::vector<std::vector<T>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace velko
