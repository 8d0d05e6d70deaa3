#include "common/gradual_hash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/alloc_count.hpp"

namespace velko {
namespace {

// Counts the keys hashed on this thread. Being cheap and not throwing, its
// values are not kept beside the keys, so a table hashes a key again each time
// it moves or rehashes it (and once or twice more for its neighbours in the
// bucket list): the count of one change is a small multiple of the keys it touched.
thread_local std::size_t t_hashed = 0;
struct CountingHash {
  std::size_t operator()(const std::string& s) const noexcept {
    ++t_hashed;
    return std::hash<std::string>{}(s);
  }
};

// Insertions and removals in a random mix, through several growths, compared
// with a plain map after each step: keys moving to the bigger table are found
// in either, removed from either, and never held twice.
TEST(GradualHashTable, AnswersAsAPlainMapThroughGrowthsAndRemovals) {
  GradualHashTable<std::unordered_map<std::string, int>> table;
  std::unordered_map<std::string, int> plain;
  std::mt19937 random(7);
  for (int step = 0; step < 60'000; ++step) {
    const std::string key = std::to_string(random() % 20'000);
    if (random() % 3 == 0) {
      ASSERT_EQ(table.erase(key), plain.erase(key) > 0) << step;
    } else {
      const auto [held, inserted] = table.insert({key, step});
      const auto [it, plain_inserted] = plain.insert({key, step});
      ASSERT_EQ(inserted, plain_inserted) << step;
      ASSERT_EQ(held->second, it->second) << step;
      held->second += 1;  // writable in place
      it->second += 1;
    }
    ASSERT_EQ(table.size(), plain.size()) << step;
  }
  for (const auto& [key, value] : plain) {
    const auto* held = table.find(key);
    ASSERT_NE(held, nullptr) << key;
    EXPECT_EQ(held->second, value);
  }
  std::size_t visited = 0;
  table.for_each([&](const auto& kv) {
    ++visited;
    EXPECT_EQ(plain.at(kv.first), kv.second);
  });
  EXPECT_EQ(visited, plain.size());
}

// An element found stays at its address while later insertions grow the table.
TEST(GradualHashTable, ElementsStayPutAsTheTableGrows) {
  GradualHashTable<std::unordered_set<std::string>> set;
  const std::string* first = set.insert("first").first;
  for (int i = 0; i < 100'000; ++i) ASSERT_TRUE(set.insert(std::to_string(i)).second);
  EXPECT_EQ(set.find("first"), first);
  EXPECT_FALSE(set.insert("first").second);
  EXPECT_EQ(set.size(), 100'001u);

  ReleaseQueue released;
  set.clear(released);
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.contains("first"));
  EXPECT_FALSE(released.empty());
  released.release_some(static_cast<std::size_t>(-1));
  EXPECT_TRUE(released.empty());
  EXPECT_TRUE(set.insert("first").second);  // usable again after the hand-over
}

// Growing to many keys never takes one block in proportion to all of them in a
// single insertion: the window thread would zero it within one frame.
TEST(GradualHashTable, NoInsertionAllocatesForAllTheKeys) {
  constexpr std::size_t n = 300'000;
  std::vector<std::string> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) keys.push_back("/v/n" + std::to_string(i) + ".mp4");
  GradualHashTable<std::unordered_set<std::string>> set;
  std::size_t largest = 0;
  for (const auto& k : keys) {
    test::CountAllocations count;
    ASSERT_TRUE(set.insert(k).second);
    largest = std::max(largest, count.so_far().bytes);
  }
  EXPECT_EQ(set.size(), n);
  EXPECT_LT(largest, n) << "bytes allocated by one insertion";
}

// One change moves a few keys, however many the table holds: a table that
// moved a whole part into its bigger table in one change (or let it rehash
// itself) would touch every key of that part inside one frame.
TEST(GradualHashTable, OneChangeMovesAFewKeysHoweverManyItHolds) {
  constexpr std::size_t n = 200'000;
  GradualHashTable<std::unordered_set<std::string, CountingHash>> set;
  std::mt19937 random(11);
  std::size_t most = 0, total = 0, changes = 0;
  auto change = [&](auto&& f) {
    t_hashed = 0;
    f();
    most = std::max(most, t_hashed);
    total += t_hashed;
    ++changes;
  };
  for (std::size_t i = 0; i < n; ++i) {
    change([&] { ASSERT_TRUE(set.insert("/v/" + std::to_string(i) + ".mp4").second); });
    // Removals move keys too, a few at a time as well.
    if (random() % 4 == 0) change([&] { set.erase("/v/" + std::to_string(random() % (i + 1)) + ".mp4"); });
  }
  // Moving a whole shard at once would touch a shard's worth of keys: a few thousand here.
  EXPECT_LE(most, 64u) << "keys hashed by one change";
  EXPECT_LE(total, 32 * changes);
}

}  // namespace
}  // namespace velko
