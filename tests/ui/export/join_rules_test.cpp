/*
 * Checks the rules behind the Join panel. A JoinList of paths is matched against the library by
 * Windows path rules, giving rows that keep their index in the list, while library videos not
 * listed form the left-out set. Stream compatibility, known durations and AV1 support are then
 * derived from the rows. JoinView keeps these results across frames and edits; the tests compare
 * it with the plain functions after every change and bound its cost through its passes, walked and
 * keyed counters and the per-thread path operation count. The last test pins texts, codec choices
 * and the main button state.
 */
#include "ui/export/join_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/os.hpp"
#include "platform/path_compare.hpp"
#include "platform/windows_path.hpp"

namespace velko::ui {
namespace {

using exporting::CodecChoice;
using platform::path_from_utf8;
namespace fs = std::filesystem;

// Builds a library entry whose join key carries only the format name, so the tests make streams
// differ by that name alone. The default 60000 ms duration reads "00:01:00.000" further down.
media::MediaInfo video(const std::string& path, std::optional<std::uint64_t> duration = 60000,
                       std::string format = "mp4", std::uint32_t w = 1920, std::uint32_t h = 1080) {
  media::MediaInfo m;
  m.path = path_from_utf8(path);
  m.file_name = platform::path_to_utf8(m.path.filename());
  m.duration_ms = duration;
  m.container = "MP4";
  m.width = w;
  m.height = h;
  media::JoinKey key;
  key.format_name = std::move(format);
  m.join_key = key;
  return m;
}

std::vector<std::string> names(const std::vector<JoinEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.media->file_name);
  return out;
}

template <class Paths>
std::vector<std::string> utf8(const Paths& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(platform::path_to_utf8(p));
  return out;
}

// Backslashes instead of slashes, a "." segment and a doubled separator all name the first path,
// so only it is kept, with its first spelling. A change of letter case, another drive or a UNC
// share each stay separate, in insertion order.
TEST(PushUniquePath, ComparesByWindowsRules) {
  PathList paths;
  push_unique_path(paths, path_from_utf8(R"(C:\v\a.mp4)"));
  push_unique_path(paths, path_from_utf8("C:/v/a.mp4"));
  push_unique_path(paths, path_from_utf8(R"(C:\v\.\a.mp4)"));
  push_unique_path(paths, path_from_utf8(R"(C:\v\\a.mp4)"));
  EXPECT_EQ(paths.size(), 1u);
  push_unique_path(paths, path_from_utf8(R"(C:\v\A.mp4)"));
  push_unique_path(paths, path_from_utf8(R"(D:\v\a.mp4)"));
  push_unique_path(paths, path_from_utf8(R"(\\srv\share\v\a.mp4)"));
  EXPECT_EQ(utf8(paths), (std::vector<std::string>{R"(C:\v\a.mp4)", R"(C:\v\A.mp4)", R"(D:\v\a.mp4)",
                                                   R"(\\srv\share\v\a.mp4)"}));
}

// A Join of thousands of videos is drawn every frame: its rows and the videos
// left out are found by the paths' keys, in a number of steps that grows with
// the two lengths, not their product.
TEST(JoinList, RowsAndLeftOutVideosCostTheListsLengths) {
  // With n = 3000 the list holds 2000 paths plus one missing file. The bound of 4 * 2 * n = 24000
  // path operations for both calls together grows linearly, where matching every path against
  // every video would take millions.
  constexpr std::size_t n = 3000;
  media::MediaList library;
  for (std::size_t i = 0; i < n; ++i) library.push_back(video("C:/v/" + std::to_string(i) + ".mp4"));
  JoinList list;
  // The order runs backwards, spelled the other Windows way; every third video
  // is left out and one listed file is not in the library.
  for (std::size_t i = n; i-- > 0;)
    if (i % 3 != 0) list.paths.push_back(path_from_utf8("C:\\v\\" + std::to_string(i) + ".mp4"));
  list.paths.push_back(path_from_utf8("C:/gone.mp4"));
  list.initialised = true;

  const std::uint64_t before = platform::path_operations_on_this_thread();
  const std::vector<JoinEntry> rows = join_videos(list, library);
  const std::vector<const media::MediaInfo*> left_out = excluded_videos(list, library);
  EXPECT_LE(platform::path_operations_on_this_thread() - before, 4 * 2 * n);

  ASSERT_EQ(rows.size(), n - n / 3);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Rows follow the list order and the unmatched path comes last, so row r sits at path index r.
    EXPECT_EQ(rows[r].path_index, r);
    ASSERT_TRUE(platform::same_windows_path(rows[r].media->path, list.paths[r])) << r;
  }
  ASSERT_EQ(left_out.size(), n / 3);
  // Left-out videos keep library order: indices 0, 3, 6 and so on, one for each multiple of 3.
  for (std::size_t k = 0; k < left_out.size(); ++k) EXPECT_EQ(left_out[k], &library[3 * k]);
}

TEST(JoinList, FirstFillTakesTheLibraryAndImportsAppendTheCanonicalPath) {
  const media::MediaList library = {video("C:/v/a.mp4"), video("C:/v/b.mp4"), video("C:/v/c.mp4")};
  JoinList list;
  // An import before the first draw is covered by the fill anyway.
  append_imported_join_video(list, library[2]);
  // After fill the rows are a, b, c in library order, so c, appended before the fill, is not
  // listed twice or first.
  fill_join_list(list, library);
  EXPECT_TRUE(list.initialised);
  EXPECT_EQ(names(join_videos(list, library)), (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
  EXPECT_TRUE(excluded_videos(list, library).empty());
  EXPECT_EQ(join_sources_title(join_videos(list, library).size(), library.size()), "Источники · 3 из 3");

  media::MediaList grown = library;
  grown.push_back(video("C:/v/d.mp4"));
  // Importing d twice adds it once, and the stored path is the video's own path, unchanged.
  append_imported_join_video(list, grown[3]);
  append_imported_join_video(list, grown[3]);
  EXPECT_EQ(list.paths.size(), 4u);
  EXPECT_EQ(list.paths.back(), grown[3].path);
}

TEST(JoinList, DerivedValuesSkipPathsWithoutAVideo) {
  const media::MediaList library = {video("C:/v/a.mp4"), video("C:/v/b.mp4"), video("C:/v/c.mp4")};
  JoinList list;
  list.initialised = true;
  // Rows skip the missing path but keep list indices, c at 0 and a at 2, and "C:/v//a.mp4" still
  // matches a. b, not listed, is the one left out.
  list.paths = {path_from_utf8(R"(C:\v\c.mp4)"), path_from_utf8("C:/gone/x.mp4"), path_from_utf8("C:/v//a.mp4")};
  const auto joined = join_videos(list, library);
  EXPECT_EQ(names(joined), (std::vector<std::string>{"c.mp4", "a.mp4"}));
  EXPECT_EQ(joined[0].path_index, 0u);
  EXPECT_EQ(joined[1].path_index, 2u);
  const auto excluded = excluded_videos(list, library);
  ASSERT_EQ(excluded.size(), 1u);
  EXPECT_EQ(excluded[0]->file_name, "b.mp4");
  EXPECT_EQ(excluded_title(excluded.size()), "Не в списке · 1");
  EXPECT_EQ(join_sources_title(joined.size(), library.size()), "Источники · 2 из 3");
}

TEST(JoinList, StreamsDurationsAndAv1) {
  const media::MediaList same = {video("/a.mp4"), video("/b.mp4")};
  const media::MediaList differ = {video("/a.mp4"), video("/b.mkv", 1000, "matroska")};
  JoinList all;
  all.paths = {same[0].path, same[1].path};
  // Compatibility needs two or more rows with matching keys; a single row is reported
  // incompatible.
  EXPECT_TRUE(streams_compatible(join_videos(all, same)));
  EXPECT_FALSE(streams_compatible(join_videos(all, differ)));
  JoinList one;
  one.paths = {same[0].path};
  EXPECT_FALSE(streams_compatible(join_videos(one, same)));

  media::MediaList unknown = same;
  unknown[1].duration_ms = std::nullopt;
  // A duration of nullopt and a duration of 0 both count as unknown.
  EXPECT_TRUE(all_durations_known(join_videos(all, same)));
  EXPECT_FALSE(all_durations_known(join_videos(all, unknown)));
  unknown[1].duration_ms = 0;
  EXPECT_FALSE(all_durations_known(join_videos(all, unknown)));

  struct Case {
    std::uint32_t w, h;
    bool svt, aom, avx2;
    bool want;
  };
  // Only the first video's size varies; the second keeps the helper's 1920x1080.
  const Case cases[] = {
      {63, 63, true, false, true, true},     // 63 rounds up to 64
      {62, 34, true, false, true, false},    // too small for SVT, no AOM
      {62, 34, true, true, true, true},      // AOM takes any size
      {1920, 1080, true, false, false, false},  // SVT needs AVX2
      {0, 1080, false, true, true, false},   // unknown size
      {1920, 0, true, true, true, false},
  };
  for (const auto& c : cases) {
    media::MediaList lib = {video("/a.mp4", 1000, "mp4", c.w, c.h), video("/b.mp4")};
    EXPECT_EQ(join_av1_available(join_videos(all, lib), media::EncoderSet{c.svt, c.aom}, c.avx2), c.want)
        << c.w << "x" << c.h << " svt " << c.svt << " aom " << c.aom << " avx2 " << c.avx2;
  }
  // One row rules out AV1 even with both encoders and AVX2.
  EXPECT_FALSE(join_av1_available(join_videos(one, same), media::EncoderSet{true, true}, true));
}

TEST(JoinList, CopyTurnsToH264OnlyForTwoIncompatibleVideos) {
  const media::MediaList differ = {video("/a.mp4"), video("/b.mkv", 1000, "matroska")};
  JoinList list;
  list.paths = {differ[0].path, differ[1].path};
  auto v = join_videos(list, differ);
  ExportSettings s;
  // With two rows of different formats, default-built settings end with H.264 and the call returns
  // true.
  EXPECT_TRUE(force_h264_for_join(s, v, streams_compatible(v)));
  EXPECT_EQ(s.codec, CodecChoice::H264);
  // The user may choose Copy again once the streams match; it is not forced back.
  s.codec = CodecChoice::Copy;
  EXPECT_FALSE(force_h264_for_join(s, v, true));
  EXPECT_EQ(s.codec, CodecChoice::Copy);
  s.codec = CodecChoice::Av1;
  // AV1 is left alone even when the streams differ.
  EXPECT_FALSE(force_h264_for_join(s, v, false));
  EXPECT_EQ(s.codec, CodecChoice::Av1);
  s.codec = CodecChoice::Copy;
  list.paths.pop_back();
  v = join_videos(list, differ);
  // With the second path gone only one row is left, so Copy stays although the streams are not
  // compatible.
  EXPECT_FALSE(force_h264_for_join(s, v, streams_compatible(v)));
  EXPECT_EQ(s.codec, CodecChoice::Copy);
}

TEST(JoinRowActions, ActOnTheRealEntryWhenAHiddenPathIsPresent) {
  const media::MediaList library = {video("/a.mp4"), video("/b.mp4"), video("/c.mp4")};
  const std::vector<fs::path> start = {path_from_utf8("/a.mp4"), path_from_utf8("/hidden.mp4"),
                                       path_from_utf8("/b.mp4"), path_from_utf8("/c.mp4")};
  struct Case {
    const char* what;
    JoinRowAction action;
    std::vector<std::string> want;
  };
  // Actions name list indices, the path_index of a row, not row numbers. Moving b (index 2) up
  // swaps it with a at index 0, across the hidden path, which stays at index 1. A step of 2, the
  // hidden path's index, an index past the list, or a move past either end leaves the list as it
  // was.
  const Case cases[] = {
      {"b up swaps with a, over the hidden path", JoinRowAction::move(2, -1),
       {"/b.mp4", "/hidden.mp4", "/a.mp4", "/c.mp4"}},
      {"a down swaps with b", JoinRowAction::move(0, +1), {"/b.mp4", "/hidden.mp4", "/a.mp4", "/c.mp4"}},
      {"b down swaps with c", JoinRowAction::move(2, +1), {"/a.mp4", "/hidden.mp4", "/c.mp4", "/b.mp4"}},
      {"first row up does nothing", JoinRowAction::move(0, -1), {"/a.mp4", "/hidden.mp4", "/b.mp4", "/c.mp4"}},
      {"last row down does nothing", JoinRowAction::move(3, +1), {"/a.mp4", "/hidden.mp4", "/b.mp4", "/c.mp4"}},
      {"the hidden path is no row", JoinRowAction::move(1, +1), {"/a.mp4", "/hidden.mp4", "/b.mp4", "/c.mp4"}},
      {"a step of two is no move", JoinRowAction::move(0, 2), {"/a.mp4", "/hidden.mp4", "/b.mp4", "/c.mp4"}},
      {"outside the list", JoinRowAction::move(9, -1), {"/a.mp4", "/hidden.mp4", "/b.mp4", "/c.mp4"}},
      {"remove b removes b", JoinRowAction::remove(2), {"/a.mp4", "/hidden.mp4", "/c.mp4"}},
      {"remove outside the list", JoinRowAction::remove(4), {"/a.mp4", "/hidden.mp4", "/b.mp4", "/c.mp4"}},
  };
  for (const auto& c : cases) {
    JoinList list;
    list.paths = PathList(start.begin(), start.end());
    const auto shown = join_videos(list, library);
    apply_join_row_action(list, shown, c.action);
    EXPECT_EQ(utf8(list.paths), c.want) << c.what;
  }
}

TEST(JoinRowActions, RemoveThenRestoreAndReturn) {
  const media::MediaList library = {video("/a.mp4"), video("/b.mp4"), video("/c.mp4")};
  JoinList list;
  fill_join_list(list, library);
  // fill gives a, b, c, so path index 1 is b.
  apply_join_row_action(list, join_videos(list, library), JoinRowAction::remove(1));
  EXPECT_EQ(names(join_videos(list, library)), (std::vector<std::string>{"a.mp4", "c.mp4"}));
  const auto excluded = excluded_videos(list, library);
  ASSERT_EQ(excluded.size(), 1u);
  EXPECT_EQ(excluded_title(excluded.size()), "Не в списке · 1");
  // "Вернуть в склейку" puts it back as the last row.
  push_unique_path(list.paths, excluded[0]->path);
  EXPECT_EQ(names(join_videos(list, library)), (std::vector<std::string>{"a.mp4", "c.mp4", "b.mp4"}));
  // "Восстановить" brings back the import order.
  apply_join_row_action(list, join_videos(list, library), JoinRowAction::move(0, +1));
  fill_join_list(list, library);
  EXPECT_EQ(names(join_videos(list, library)), (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
}

// The view followed through random edits of every kind agrees after each one
// with the rows, left-out videos and rules found from scratch, and its edits
// make the same list as the plain functions. Paths come in several spellings
// and the library may hold one file twice.
TEST(JoinView, AgreesWithTheListFoundAgainAfterEveryEdit) {
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h"};
  // Seed 5 makes every run repeat the same edits, so a failure reported by run and step can be
  // replayed.
  std::mt19937 random(5);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto some_path = [&] {
    const std::string& name = names[pick(names.size())];
    switch (pick(3)) {
      case 0: return "C:/v/" + name + ".mp4";
      case 1: return R"(C:\v\)" + name + ".mp4";
      default: return "C:/v//./" + name + ".mp4";
    }
  };
  // True when some library video names p under Windows rules; the reference uses it to drop paths
  // whose video was erased.
  auto same_as_any = [](const fs::path& p, const media::MediaList& library) {
    return std::any_of(library.begin(), library.end(), [&](const auto& m) { return platform::same_windows_path(m.path, p); });
  };
  for (int run = 0; run < 20; ++run) {
    media::MediaList library;
    JoinList list;
    JoinView view;
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(::testing::Message() << "run " << run << " step " << step);
      // before is the reference copy: each edit is applied to it with the plain functions, and the
      // result is compared with what the view did to list.
      JoinList before = list;
      switch (pick(9)) {
        case 0:
        case 1:
          library.push_back(video(some_path(), pick(5) == 0 ? std::nullopt : std::optional<std::uint64_t>(1000),
                                  pick(4) == 0 ? "mkv" : "mp4"));
          break;
        case 2:
          list.paths.push_back(path_from_utf8(some_path()));  // an append needs no word
          break;
        case 3: {
          const fs::path p = path_from_utf8(some_path());
          // view.add must behave as push_unique_path, including ignoring a path already listed
          // under another spelling.
          push_unique_path(before.paths, p);
          view.add(list, library, p);
          EXPECT_EQ(utf8(list.paths), utf8(before.paths));
          break;
        }
        case 4:
          view.fill(list, library);
          EXPECT_TRUE(list.initialised);
          // fill keeps one path per library entry, so a file held twice in the library is listed
          // twice.
          EXPECT_EQ(list.paths.size(), library.size());
          break;
        case 5: {
          // Indices up to size + 1 reach one and two past the end, where every action must leave
          // the list alone.
          const std::size_t i = pick(list.paths.size() + 2);
          const JoinRowAction a = pick(3) == 0 ? JoinRowAction::remove(i)
                                               : JoinRowAction::move(i, pick(2) == 0 ? -1 : +1);
          apply_join_row_action(before, join_videos(before, library), a);
          view.apply(list, library, a);
          EXPECT_EQ(utf8(list.paths), utf8(before.paths));
          break;
        }
        case 6: {
          if (library.empty()) break;
          const std::size_t i = pick(library.size());
          // The view is updated before the erase, so library_erased is told of exactly one
          // removal, at index i, from the library it last saw. The reference keeps a path while
          // any remaining video matches it, so erasing one of two copies keeps the path.
          view.update(list, library);
          library.erase(library.begin() + static_cast<std::ptrdiff_t>(i));
          PathList kept;
          for (const fs::path& p : before.paths)
            if (same_as_any(p, library)) kept.push_back(p);
          before.paths = std::move(kept);
          view.library_erased(i, list, library);
          EXPECT_EQ(utf8(list.paths), utf8(before.paths));
          break;
        }
        case 7: {
          // Replaced, told by the count of edits.
          std::vector<fs::path> paths(pick(6));
          for (auto& p : paths) p = path_from_utf8(some_path());
          list.paths = PathList(paths.begin(), paths.end());
          ++list.edits;
          break;
        }
        default:
          break;  // nothing changed
      }
      // After every step, whatever the edit, the view's rows and left-out videos must equal those
      // found from scratch.
      view.update(list, library);
      ASSERT_EQ(view.videos(library), join_videos(list, library));
      ASSERT_EQ(view.excluded(library), excluded_videos(list, library));
      // Encoders and AVX2 are drawn anew each step, so the facts must follow inputs that change
      // without any edit.
      const media::EncoderSet encoders{pick(2) == 0, pick(2) == 0};
      const bool avx2 = pick(2) == 0;
      const auto& facts = view.facts(library, encoders, avx2);
      EXPECT_EQ(facts.compatible, streams_compatible(view.videos(library)));
      EXPECT_EQ(facts.av1, join_av1_available(view.videos(library), encoders, avx2));
      EXPECT_EQ(facts.durations_known, all_durations_known(view.videos(library)));
      EXPECT_EQ(facts.note, join_list_note(view.videos(library)));
    }
  }
}

// Each change of a long Join keys at most the path it brings: no edit, and no
// removal from the library, keys the library or the list again.
TEST(JoinView, EachChangeKeysOnlyThePathItBrings) {
  // keyed measures the path operations of one change plus one update; the list starts as all 20000
  // library paths.
  constexpr std::size_t n = 20'000;
  media::MediaList library;
  for (std::size_t i = 0; i < n; ++i) library.push_back(video("C:/v/" + std::to_string(i) + ".mp4"));
  JoinList list;
  JoinView view;
  view.fill(list, library);
  view.apply(list, library, JoinRowAction::remove(0));
  ASSERT_EQ(view.excluded(library).size(), 1u);

  auto keyed = [&](const std::function<void()>& change) {
    const std::uint64_t before = platform::path_operations_on_this_thread();
    change();
    view.update(list, library);
    return platform::path_operations_on_this_thread() - before;
  };
  EXPECT_EQ(keyed([] {}), 0u) << "a frame without changes";
  EXPECT_LE(keyed([&] { view.apply(list, library, JoinRowAction::move(n / 2, +1)); }), 0u);
  EXPECT_LE(keyed([&] { view.apply(list, library, JoinRowAction::remove(n / 3)); }), 0u);
  // library[0] was removed at the start, so this add puts its path back and may key it once.
  EXPECT_LE(keyed([&] { view.add(list, library, library[0].path); }), 1u);
  EXPECT_LE(keyed([&] { library.push_back(video("C:/v/new.mp4")); }), 1u);
  EXPECT_LE(keyed([&] { list.paths.push_back(library.back().path); }), 1u);
  EXPECT_LE(keyed([&] {
              library.erase(library.begin() + 10);
              view.library_erased(10, list, library);
            }),
            0u);
  EXPECT_EQ(view.videos(library), join_videos(list, library));
  EXPECT_EQ(view.excluded(library), excluded_videos(list, library));
  // The list ends at n - 1: fill gives n, the two removals leave n - 2, re-adding library[0] and
  // appending the new video give n, and erasing video 10 drops its path.
  EXPECT_EQ(list.paths.size(), n - 1);
}

// An idle update, and each change of one row of a long Join, touch a few
// entries: the ones the change names and those whose place it moved (a row
// removed near the end moves the rows after it). None passes over the whole
// list or library, and at most the path it brings is keyed.
TEST(JoinView, EachChangeOfOneRowTouchesAFewEntries) {
  // Each case reads the work counters before and after one change, one update and one facts call.
  // It expects no full pass, at most 16 entries walked, and no more keyed paths than the case
  // allows.
  constexpr std::size_t n = 20'000;
  media::MediaList library;
  for (std::size_t i = 0; i < n; ++i) library.push_back(video("C:/v/" + std::to_string(i) + ".mp4"));
  JoinList list;
  JoinView view;
  view.fill(list, library);
  // The last but one video is left out.
  view.apply(list, library, JoinRowAction::remove(n - 2));
  view.update(list, library);
  ASSERT_TRUE(view.ready());
  ASSERT_EQ(view.excluded(library).size(), 1u);

  struct Case {
    const char* change;
    std::function<void()> make;
    std::uint64_t keyed;
  };
  const Case cases[] = {
      {"nothing", [] {}, 0},
      {"a row moved down", [&] { view.apply(list, library, JoinRowAction::move(n - 5, +1)); }, 0},
      {"a row moved up", [&] { view.apply(list, library, JoinRowAction::move(n - 5, -1)); }, 0},
      {"a row removed", [&] { view.apply(list, library, JoinRowAction::remove(n - 4)); }, 0},
      {"a left-out video added back", [&] { view.add(list, library, library[n - 2].path); }, 0},
      {"a listed path added again", [&] { view.add(list, library, library[7].path); }, 0},
      {"a video appended to the library", [&] { library.push_back(video("C:/v/new.mp4")); }, 1},
      {"its path appended to the list", [&] { list.paths.push_back(library.back().path); }, 1},
      {"the last video erased from the library",
       [&] {
         library.pop_back();
         view.library_erased(library.size(), list, library);
       },
       0},
      {"a left-out video erased from the library",
       [&] {
         view.apply(list, library, JoinRowAction::remove(list.paths.size() - 3));
         view.update(list, library);
         // Erasing end() - 2 removes the entry at the old size - 2, which is library.size() - 1
         // after the erase; the update just before makes this erase the view's only news.
         library.erase(library.end() - 2);
         view.library_erased(library.size() - 1, list, library);
       },
       0},
      {"a path without a video appended", [&] { list.paths.push_back(path_from_utf8("C:/v/gone.mp4")); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const JoinView::Work before = view.work();
    c.make();
    view.update(list, library);
    // Facts with no encoders are computed inside the measured span, so they must also stay within
    // the bounds.
    view.facts(library, {}, false);
    EXPECT_EQ(view.work().passes - before.passes, 0u) << "passes over the list or library";
    EXPECT_LE(view.work().walked - before.walked, 16u) << "entries read or rewritten";
    EXPECT_LE(view.work().keyed - before.keyed, c.keyed) << "paths keyed";
    EXPECT_EQ(view.videos(library), join_videos(list, library));
    EXPECT_EQ(view.excluded(library), excluded_videos(list, library));
  }
}

// A Join of a hundred thousand paths replaced by one of ten, with the library
// cleared: what the view holds falls back to the size of what is in use, and a
// change then touches a few entries, not the keys of everything seen before.
TEST(JoinView, WhatItHoldsFollowsTheListAndLibraryInUse) {
  constexpr std::size_t n = 100'000;
  media::MediaList library;
  for (std::size_t i = 0; i < n; ++i) library.push_back(video("C:/v/" + std::to_string(i) + ".mp4"));
  JoinList list;
  JoinView view;
  view.fill(list, library);
  // The first fill of 100000 paths may be spread over many updates, so updates run until the view
  // is ready, up to 1000 frames.
  for (int f = 0; f < 1000 && !view.ready(); ++f) view.update(list, library);
  ASSERT_TRUE(view.ready());
  ASSERT_GE(view.held().names, n);

  library.clear();
  list.paths.clear();
  for (int i = 0; i < 10; ++i) list.paths.push_back(path_from_utf8("C:/w/" + std::to_string(i) + ".mp4"));
  // The list is replaced by ten paths and the library emptied. held() must then shrink to the
  // small sizes checked below rather than keep room for 100000.
  ++list.edits;
  view.update(list, library);
  for (int f = 0; f < 1000 && !view.ready(); ++f) view.update(list, library);
  ASSERT_TRUE(view.ready());
  const JoinView::Held held = view.held();
  EXPECT_LE(held.keys, 2'000u) << "key slots: one block of 64 KiB at most, against 100,000 before";
  EXPECT_LE(held.names, 64u) << "keys and spellings";
  EXPECT_LE(held.entries, 256u) << "room for list paths, videos and rows";

  // A change of one row touches a few entries.
  for (int i = 0; i < 3; ++i) library.push_back(video("C:/w/" + std::to_string(i) + ".mp4"));
  view.update(list, library);
  const JoinView::Work before = view.work();
  // Removing path index 8 of 10, adding an unmatched path and appending a library video together
  // must still walk at most 16 entries.
  view.apply(list, library, JoinRowAction::remove(8));
  view.add(list, library, path_from_utf8("C:/w/x.mp4"));
  library.push_back(video("C:/w/y.mp4"));
  view.update(list, library);
  EXPECT_EQ(view.work().passes - before.passes, 0u);
  EXPECT_LE(view.work().walked - before.walked, 16u);
  EXPECT_EQ(view.videos(library), join_videos(list, library));
  EXPECT_EQ(view.excluded(library), excluded_videos(list, library));
}

// A list taken in anew (a Join handed over) costs each update at most a
// slice, whatever its length; the view is whole only at the end, and then
// agrees with the list, with what came meanwhile included.
TEST(JoinView, AListTakenInAnewCostsEachUpdateASlice) {
  // n exceeds three slices, so the new list cannot be taken in by one update; at least three
  // updates are expected.
  constexpr std::size_t n = 3 * JoinView::kSlice + 5;
  media::MediaList library;
  for (std::size_t i = 0; i < n; ++i)
    library.push_back(video("C:/v/" + std::to_string(i) + ".mp4", i % 1000 == 7 ? std::nullopt : std::optional<std::uint64_t>(1000)));
  JoinList list;
  JoinView view;
  view.fill(list, library);
  // The new list: the library backwards, less its first video, and a path without one.
  std::vector<fs::path> paths;
  for (std::size_t i = n; i-- > 1;) paths.push_back(library[i].path);
  paths.push_back(path_from_utf8("C:/v/none.mp4"));
  list.paths = PathList(paths.begin(), paths.end());
  ++list.edits;
  int updates = 0;
  do {
    const JoinView::Work before = view.work();
    view.update(list, library);
    ++updates;
    EXPECT_LE(view.work().walked - before.walked, JoinView::kSlice + 16) << "update " << updates;
    EXPECT_LE(view.work().keyed - before.keyed, JoinView::kSlice) << "update " << updates;
    // While the slicing is under way, a new library video, its path and the path of library[0]
    // arrive. library[0] was left out of the new list, and the finished view must include all
    // three.
    if (updates == 2) {
      library.push_back(video("C:/v/late.mp4"));
      list.paths.push_back(library.back().path);
      list.paths.push_back(library[0].path);
    }
  } while (!view.ready() && updates < 100);
  ASSERT_TRUE(view.ready());
  EXPECT_GE(updates, 3);
  EXPECT_EQ(view.videos(library), join_videos(list, library));
  EXPECT_EQ(view.excluded(library), excluded_videos(list, library));
  const auto& facts = view.facts(library, {}, false);
  EXPECT_EQ(facts.note, join_list_note(join_videos(list, library)));
  // Every thousandth video from index 7 has no duration, and the new list keeps index 7, so
  // durations are unknown. All share one format, so the streams are compatible.
  EXPECT_EQ(facts.durations_known, false);
  EXPECT_EQ(facts.compatible, true);
}

TEST(JoinTexts, NotesChoicesAndButton) {
  // a has 60000 ms, b no duration, and c a duration of 0.
  const media::MediaList library = {video("/a.mp4"), video("/b.mp4", std::nullopt), video("/c.mp4", 0)};
  JoinList list;
  list.paths = {library[0].path};
  EXPECT_EQ(join_list_note(join_videos(list, library)),
            (NoteText{"Добавьте в склейку хотя бы два видео.", "Для склейки нужны два или больше целых исходника."}));
  list.paths = {library[0].path, library[2].path, library[1].path};
  // Only the first video of unknown duration is named.
  EXPECT_EQ(join_list_note(join_videos(list, library)),
            (NoteText{"Неизвестна длительность: c.mp4.",
                      "Склейка начнётся только при известной положительной длительности всех видео."}));
  // The same path listed twice makes two rows with known durations, so no note is due.
  list.paths = {library[0].path, library[0].path};
  EXPECT_EQ(join_list_note(join_videos(list, library)), std::nullopt);

  // Restore is disabled when the library has no videos, with the reason as its hover text.
  EXPECT_EQ(restore_button(0), (RowChoice{"Восстановить", "В библиотеке нет видео.", false}));
  EXPECT_EQ(restore_button(2), (RowChoice{"Восстановить", "Вернуть все источники в порядке импорта", true}));
  // 60000 ms is one minute, "00:01:00.000"; nullopt and 0 both show a dash.
  EXPECT_EQ(join_row_duration(library[0]), (NoteText{"00:01:00.000", "Длительность исходника"}));
  EXPECT_EQ(join_row_duration(library[1]), (NoteText{"—", "Длительность неизвестна"}));
  EXPECT_EQ(join_row_duration(library[2]), (NoteText{"—", "Длительность неизвестна"}));

  const std::string av1_hover =
      "Обычно даёт меньший файл. Кодирование дольше, для просмотра нужна поддержка AV1. Используется первая "
      "аудиодорожка каждого файла.";
  // Choices come as Copy, H.264, AV1, for the arguments rows, compatibility, AV1 availability.
  // Below two rows Copy and AV1 are disabled with the same hint, while H.264 stays enabled.
  auto few = join_codec_choices(1, false, false);
  EXPECT_EQ(few[0], (RowChoice{"Копирование", "Добавьте в склейку минимум два видео.", false}));
  EXPECT_EQ(few[1], (RowChoice{"H.264", "Точная склейка; звук — первая дорожка каждого файла.", true}));
  EXPECT_EQ(few[2], (RowChoice{"AV1", "Добавьте в склейку минимум два видео.", false}));
  auto good = join_codec_choices(2, true, true);
  EXPECT_EQ(good[0], (RowChoice{"Копирование", "Копирование потоков без перекодирования.", true}));
  EXPECT_EQ(good[2], (RowChoice{"AV1", av1_hover, true}));
  auto bad = join_codec_choices(3, false, false);
  EXPECT_EQ(bad[0], (RowChoice{"Копирование", "Копирование недоступно: потоки различаются.", false}));
  EXPECT_EQ(bad[2], (RowChoice{"AV1", "AV1 недоступен: нет подходящего кодировщика.", false}));

  // The incompatibility note appears only for two or more rows whose streams differ.
  EXPECT_EQ(join_incompatible_note(1, false), std::nullopt);
  EXPECT_EQ(join_incompatible_note(2, true), std::nullopt);
  EXPECT_EQ(join_incompatible_note(2, false),
            (NoteText{"Копирование недоступно: потоки различаются.",
                      "Копирование без перекодирования требует совпадения потоков и контейнера."}));

  const std::string copy_hover = "Быстрая склейка копирует потоки без потери качества.";
  // The AV1 note warns of a missing encoder only from two rows with AV1 unavailable; at one row it
  // shows the normal text.
  EXPECT_EQ(join_codec_note(CodecChoice::Copy, 1, false), (NoteText{"Копирование без перекодирования.", copy_hover}));
  EXPECT_EQ(join_codec_note(CodecChoice::Copy, 2, false),
            (NoteText{"Потоки совместимы — копирование без перекодирования.", copy_hover}));
  EXPECT_EQ(join_codec_note(CodecChoice::H264, 2, false),
            (NoteText{"Звук — первая дорожка каждого файла.",
                      "Точная склейка H.264 использует первую аудиодорожку каждого исходника."}));
  EXPECT_EQ(join_codec_note(CodecChoice::Av1, 1, false), (NoteText{"Меньше файл; звук — первая дорожка.", av1_hover}));
  EXPECT_EQ(join_codec_note(CodecChoice::Av1, 2, true), (NoteText{"Меньше файл; звук — первая дорожка.", av1_hover}));
  EXPECT_EQ(join_codec_note(CodecChoice::Av1, 2, false),
            (NoteText{"AV1 недоступен: нет подходящего кодировщика.", av1_hover}));

  struct Case {
    std::size_t count;
    bool known;
    CodecChoice codec;
    bool compatible, av1;
    MainButtonState want;
  };
  // The checks apply in order. Fewer than two rows wins even over unknown durations, and unknown
  // durations win over an unavailable mode. After that, Copy needs compatible streams and AV1
  // needs availability, while H.264 passes in every case here.
  const Case cases[] = {
      {2, true, CodecChoice::H264, false, false, {true, {}}},
      {2, true, CodecChoice::Copy, true, false, {true, {}}},
      {2, true, CodecChoice::Av1, false, true, {true, {}}},
      {2, true, CodecChoice::Copy, false, true, {false, "Выбранный режим недоступен."}},
      {2, true, CodecChoice::Av1, true, false, {false, "Выбранный режим недоступен."}},
      {2, false, CodecChoice::Av1, true, false, {false, "У всех видео должна быть известна положительная длительность."}},
      {1, false, CodecChoice::Av1, false, false, {false, "Добавьте в склейку хотя бы два видео."}},
      {0, true, CodecChoice::H264, false, false, {false, "Добавьте в склейку хотя бы два видео."}},
  };
  for (const auto& c : cases) EXPECT_EQ(join_button(c.count, c.known, c.codec, c.compatible, c.av1), c.want);
}

}  // namespace
}  // namespace velko::ui
