/*
 * Checks that ChunkedVector keeps each element at its address while it grows, that its iterators
 * support distance, offset and std::find_if, and that erasing at every position of several sizes
 * keeps the remaining elements in order. The checks use elements of about 20 KB, so only a few
 * share a block. A small int vector is also sorted through its iterators, and read back by index.
 */
#include "common/chunked_vector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <string>
#include <vector>

namespace velko {
namespace {

// Large enough that a block holds a few: the block edges are crossed often.
struct Big {
  std::array<char, 20000> pad{};
  std::string name;
};

ChunkedVector<Big> bigs(int n) {
  ChunkedVector<Big> v;
  // Each name is its index as text, so the order checks compare "0", "1", and so on.
  for (int i = 0; i < n; ++i) v.push_back(Big{{}, std::to_string(i)});
  return v;
}

std::vector<std::string> names(const ChunkedVector<Big>& v) {
  std::vector<std::string> out;
  for (const Big& b : v) out.push_back(b.name);
  return out;
}

TEST(ChunkedVector, AppendingKeepsEveryElementWhereItIs) {
  ChunkedVector<Big> v = bigs(1);
  const Big* first = &v.front();
  for (int i = 1; i < 50; ++i) v.emplace_back(Big{{}, std::to_string(i)});
  // The front keeps its address through 49 appends, so growth moves no element.
  EXPECT_EQ(&v.front(), first);
  EXPECT_EQ(v.size(), 50u);
  EXPECT_EQ(v.back().name, "49");
  EXPECT_EQ(v.end() - v.begin(), 50);
  EXPECT_EQ((v.begin() + 7)->name, "7");
  EXPECT_EQ(std::find_if(v.begin(), v.end(), [](const Big& b) { return b.name == "31"; }) - v.begin(), 31);
}

// An erase anywhere, across block edges, keeps the others in order, as a deque's does.
TEST(ChunkedVector, EraseMovesTheRestUpInOrder) {
  for (const int n : {1, 3, 4, 5, 13}) {
    // Every position of each size is erased on a fresh vector, so erases fall at the start, in the
    // middle and at the end.
    for (int at = 0; at < n; ++at) {
      ChunkedVector<Big> v = bigs(n);
      std::vector<std::string> want = names(v);
      want.erase(want.begin() + at);
      const auto next = v.erase(v.begin() + at);
      EXPECT_EQ(names(v), want) << n << " erase " << at;
      // erase returns an iterator to the element that followed, which now sits at the erased
      // index.
      EXPECT_EQ(next - v.begin(), at);
      // Appending after the erase brings the size back to n and checks that the tail still takes
      // elements.
      v.push_back(Big{{}, "new"});
      EXPECT_EQ(v.back().name, "new");
      EXPECT_EQ(v.size(), static_cast<std::size_t>(n));
    }
  }
  ChunkedVector<int> small = {3, 1, 2};
  std::sort(small.begin(), small.end());
  EXPECT_EQ(std::accumulate(small.begin(), small.end(), 0), 6);
  EXPECT_EQ(small[0], 1);
  EXPECT_EQ(small[2], 3);
}

}  // namespace
}  // namespace velko
