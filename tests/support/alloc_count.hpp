#pragma once
// Counts the heap allocations the current thread makes while a scope is open,
// so that tests can bound what a reader costs for an input of a given size.
// Only the test programs that compile alloc_count.cpp in (it replaces the
// global operator new) can use it.
#include <cstddef>

namespace velko::test {

struct AllocCount {
  std::size_t calls = 0;
  std::size_t bytes = 0;
  std::size_t largest = 0;  // the biggest single block
};

class CountAllocations {
 public:
  CountAllocations();
  ~CountAllocations();
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;
  AllocCount so_far() const;
};

}  // namespace velko::test
