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

#if defined(__SANITIZE_ADDRESS__)
// With operator new replaced, a library that allocates through the sanitizer's
// own operator new (the software OpenGL driver's compiler) frees through ours,
// and the sanitizer would take that pair for a mismatch.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
#endif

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
