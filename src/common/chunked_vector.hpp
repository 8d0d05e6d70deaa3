#pragma once
// A sequence kept in blocks of a fixed number of elements: appending never moves
// the elements already held, and never takes a block in proportion to all of
// them, so a window thread filling it with a million elements spends the same
// on each one. Elements stay at their addresses until they are removed (an
// erase moves those after it one place up, as a deque's does). Unlike a
// deque's, its index of blocks costs a pointer per block, not per element, for
// elements of half a kilobyte and more.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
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
  ChunkedVector(std::initializer_list<T> values) : ChunkedVector(values.begin(), values.end()) {}
  template <std::input_iterator It>
  ChunkedVector(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }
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
  template <class... A>
  T& emplace_back(A&&... args) {
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    ++size_;
    return blocks_.back().emplace_back(std::forward<A>(args)...);
  }
  void pop_back() {
    blocks_.back().pop_back();
    if (blocks_.back().empty()) blocks_.pop_back();
    --size_;
  }
  T& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  T& back() { return blocks_.back().back(); }
  const T& back() const { return blocks_.back().back(); }
  T& front() { return blocks_.front().front(); }
  const T& front() const { return blocks_.front().front(); }
  std::size_t size() const { return size_; }
  // Elements the blocks held have room for.
  std::size_t capacity() const { return blocks_.size() * kBlock; }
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

  friend bool operator==(const ChunkedVector& a, const ChunkedVector& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using Owner = std::conditional_t<Const, const ChunkedVector, ChunkedVector>;
    using reference = std::conditional_t<Const, const T&, T&>;
    using pointer = std::conditional_t<Const, const T*, T*>;

    Iter() = default;
    Iter(Owner* owner, std::size_t i) : owner_(owner), i_(i) {}
    operator Iter<true>() const { return Iter<true>(owner_, i_); }  // NOLINT: as a container's iterators convert
    reference operator*() const { return (*owner_)[i_]; }
    pointer operator->() const { return &(*owner_)[i_]; }
    reference operator[](difference_type n) const { return (*owner_)[i_ + n]; }
    Iter& operator++() { ++i_; return *this; }
    Iter operator++(int) { Iter t = *this; ++i_; return t; }
    Iter& operator--() { --i_; return *this; }
    Iter operator--(int) { Iter t = *this; --i_; return t; }
    Iter& operator+=(difference_type n) { i_ += n; return *this; }
    Iter& operator-=(difference_type n) { i_ -= n; return *this; }
    friend Iter operator+(Iter a, difference_type n) { return a += n; }
    friend Iter operator+(difference_type n, Iter a) { return a += n; }
    friend Iter operator-(Iter a, difference_type n) { return a -= n; }
    friend difference_type operator-(const Iter& a, const Iter& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const Iter& a, const Iter& b) { return a.i_ <=> b.i_; }
    std::size_t index() const { return i_; }

   private:
    Owner* owner_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  // The elements after it move one place up; the iterator to the one that took its place.
  iterator erase(const_iterator at) {
    const std::size_t i = at.index();
    for (std::size_t k = i; k + 1 < size_; ++k) (*this)[k] = std::move((*this)[k + 1]);
    pop_back();
    return {this, i};
  }

 private:
  std::vector<std::vector<T>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace velko
