#include "support/alloc_count.hpp"

#include <cstdlib>
#include <new>

namespace velko::test {
namespace {
struct Counter {
  bool on;
  std::size_t calls;
  std::size_t bytes;
  std::size_t largest;
};
thread_local Counter counter{};
}  // namespace

CountAllocations::CountAllocations() { counter = Counter{true, 0, 0, 0}; }
CountAllocations::~CountAllocations() { counter.on = false; }
AllocCount CountAllocations::so_far() const { return {counter.calls, counter.bytes, counter.largest}; }

}  // namespace velko::test

namespace {
void* counted_alloc(std::size_t n) {
  auto& c = velko::test::counter;
  if (c.on) {
    ++c.calls;
    c.bytes += n;
    if (n > c.largest) c.largest = n;
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Every plain allocation of this test program goes through the counter.
// Their malloc and free pair up; GCC, seeing them beside new-expressions in one
// translation unit, would take them for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
