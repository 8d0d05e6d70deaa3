// Scratch files, free result names, temporary folders, split parts and the
// concat manifest, on real temporary folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "export/join_args.hpp"
#include "export/names.hpp"
#include "export/scratch.hpp"
#include "platform/os.hpp"
#include "platform/paths.hpp"
#include "support/gate.hpp"
#include "support/support.hpp"

namespace velko::exporting {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::path_to_utf8;
using test::read_file;
using test::TempDir;
using test::write_file;

// Lists the names of every entry directly in `dir` (files, folders and links alike, not
// recursing), sorted so tests can compare against a fixed vector whatever order the directory
// iterator yields.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(path_to_utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// The folder as results name it: extended-length on Windows.
fs::path canonical_form(const fs::path& p) { return platform::canonicalize(p).value(); }

// True only for prefix + exactly six ASCII letters or digits + ext, compared as given. For prefix
// ".velko-" and ext ".mkv" the length must be 7 + 6 + 4 = 17; an empty ext means the name ends
// right after the six characters.
bool is_scratch_name(const std::string& name, const std::string& prefix, const std::string& ext) {
  if (name.size() != prefix.size() + 6 + ext.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0 || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
    return false;
  return std::all_of(name.begin() + prefix.size(), name.begin() + prefix.size() + 6,
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// A finished scratch file with the given content.
ScratchFile written_scratch(const fs::path& folder, std::string_view content, const NameSpec& spec = NameSpec::cut(),
                            std::string_view ext = "mp4") {
  // The source is "clip.mp4" inside the folder itself, so results land next to it. Failure throws
  // because a helper returning a value cannot use gtest's ASSERT macros.
  auto s = make_scratch_name(folder, folder / "clip.mp4", ext, spec);
  if (!s) throw std::runtime_error(s.error());
  // Non-empty content matters: save_result_file refuses and deletes an empty scratch file.
  write_file(s->path(), content);
  // Moving hands over ownership; a ScratchFile deletes its file when destroyed, as the
  // distinct-names test shows.
  return std::move(*s);
}

// Missing parent folders are created. The extension "..mkv" comes back as ".mkv", and the base is
// the source stem plus the joined suffix. The name is reserved by actually creating a zero-byte
// file.
TEST(ScratchName, CreatesFolderAndAnEmptyExclusiveFile) {
  TempDir tmp;
  const fs::path folder = tmp / "a" / "b" / "Velko";
  auto s = make_scratch_name(folder, tmp / "clip.mkv", "..mkv", NameSpec::joined());
  ASSERT_TRUE(s) << s.error();
  // The scratch reports its folder in canonical form, so the raw path would not compare equal.
  EXPECT_EQ(s->folder(), canonical_form(folder));
  EXPECT_EQ(s->path().parent_path(), s->folder());
  EXPECT_EQ(s->extension(), ".mkv");
  EXPECT_EQ(platform::from_os(s->base()), "clip_joined");
  EXPECT_TRUE(is_scratch_name(path_to_utf8(s->path().filename()), ".velko-", ".mkv"));
  EXPECT_EQ(fs::file_size(s->path()), 0u);
}

TEST(ScratchName, CanonicalFolderInItsOwnFormWorks) {
  // A folder already in canonical form (extended-length on Windows), existing
  // or still to be made, as the output folder of a source kept in that form.
  TempDir tmp;
  const fs::path canon = canonical_form(tmp.path());
  // Covers both an existing canonical folder and one still to be created under it; saving and the
  // split temp folder must accept each.
  for (const fs::path& folder : {canon, canon / "new"}) {
    auto s = make_scratch_name(folder, tmp / "clip.mp4", "mp4", NameSpec::cut());
    ASSERT_TRUE(s) << s.error();
    write_file(s->path(), "x");
    auto saved = save_result_file(std::move(*s));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_file(*saved), "x");
    auto split = create_split_temp_dir(folder);
    ASSERT_TRUE(split) << split.error();
  }
}

TEST(ScratchName, NamesAreDistinctAndDropRemovesThem) {
  TempDir tmp;
  {
    std::vector<ScratchFile> files;
    std::set<fs::path> paths;
    for (int i = 0; i < 50; ++i) {
      auto s = make_scratch_name(tmp.path(), tmp / "clip.mp4", "", NameSpec::cut());
      ASSERT_TRUE(s);
      // With an empty extension the scratch name ends directly after the six random characters.
      EXPECT_TRUE(is_scratch_name(path_to_utf8(s->path().filename()), ".velko-", ""));
      paths.insert(s->path());
      files.push_back(std::move(*s));
    }
    // Fifty calls gave fifty distinct paths, and each call left a real file behind.
    EXPECT_EQ(paths.size(), 50u);
    EXPECT_EQ(names_in(tmp.path()).size(), 50u);
    // A moved-from object owns nothing and deletes nothing.
    ScratchFile moved = std::move(files[0]);
    // Destroying the moved-from element must not delete the file whose ownership went to `moved`.
    files.erase(files.begin());
    EXPECT_TRUE(fs::exists(moved.path()));
  }
  // Leaving the block destroys the vector and `moved`; each remaining owner deletes its file, so
  // nothing is left.
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

// A path component is a regular file, so the folder cannot be created; the error carries the OS
// error marker.
TEST(ScratchName, FolderThatCannotBeMadeFails) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  auto s = make_scratch_name(tmp / "file" / "sub", tmp / "clip.mp4", "mp4", NameSpec::cut());
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("(os error "), std::string::npos) << s.error();
}

// The first save takes the plain name. The second finds it taken and gets counter 02; no 01 is
// used for a single result. Both keep their own content, so nothing is overwritten. The scratch
// file is renamed, not copied, since only two files remain.
TEST(FreeResultName, FirstFreeNameWithoutTouchingOthers) {
  TempDir tmp;
  auto first = find_free_result_name(written_scratch(tmp.path(), "one"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, tmp / "clip_cut.mp4");
  auto second = find_free_result_name(written_scratch(tmp.path(), "two"));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, tmp / "clip_cut_02.mp4");
  EXPECT_EQ(read_file(tmp / "clip_cut.mp4"), "one");
  EXPECT_EQ(read_file(tmp / "clip_cut_02.mp4"), "two");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"clip_cut.mp4", "clip_cut_02.mp4"}));
}

// Counters are padded to at least two digits. With the plain name and 02..99 taken, the next is
// 100, written in three digits.
TEST(FreeResultName, AfterNinetyNineComesHundred) {
  TempDir tmp;
  write_file(tmp / "clip_cut.mp4", "old");
  for (int i = 2; i <= 99; ++i) write_file(tmp / ("clip_cut_" + two_digit_number(i) + ".mp4"), "old");
  auto r = find_free_result_name(written_scratch(tmp.path(), "new"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, tmp / "clip_cut_100.mp4");
  EXPECT_EQ(read_file(tmp / "clip_cut_42.mp4"), "old");
}

// A folder under the plain name counts as taken. On POSIX a dangling link also counts, so the
// check does not follow links and the result moves on to 03.
TEST(FreeResultName, FolderOrLinkUnderTheNameIsSkipped) {
  TempDir tmp;
  fs::create_directory(tmp / "clip_cut.mp4");
#ifndef _WIN32
  fs::create_symlink(tmp / "nowhere", tmp / "clip_cut_02.mp4");
  const char* want = "clip_cut_03.mp4";
#else
  const char* want = "clip_cut_02.mp4";
#endif
  auto r = find_free_result_name(written_scratch(tmp.path(), "x"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, tmp / want);
  EXPECT_TRUE(fs::is_directory(tmp / "clip_cut.mp4"));
}

// 252 characters + ".mp4" is 256, one past 255. It fails before creating anything, and the scratch
// file is deleted too.
TEST(FreeResultName, NameBeyondTheWindowsLimitFailsAndLeavesNothing) {
  TempDir tmp;
  NameSpec spec = NameSpec::named(platform::to_os(std::string(252, 'n')));
  auto r = find_free_result_name(written_scratch(tmp.path(), "x", spec, "mp4"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Имя результата длиннее предела Windows.");
  EXPECT_TRUE(names_in(tmp.path()).empty());
  // 251 + ".mp4" is exactly 255 and fits.
  NameSpec fits = NameSpec::named(platform::to_os(std::string(251, 'n')));
  auto ok = find_free_result_name(written_scratch(tmp.path(), "x", fits, "mp4"));
  ASSERT_TRUE(ok) << ok.error();
}

// The plain name is free of length trouble but taken. The first counted candidate is 257
// characters, so the search stops with the length error rather than skipping it. Only the pre-made
// file remains.
TEST(FreeResultName, CounterPastTheLimitOfTheNameFails) {
  TempDir tmp;
  // 250 + ".mp4" fits, 250 + "_02" + ".mp4" does not.
  NameSpec spec = NameSpec::named(platform::to_os(std::string(250, 'n')));
  write_file(tmp / (std::string(250, 'n') + ".mp4"), "taken");
  auto r = find_free_result_name(written_scratch(tmp.path(), "x", spec, "mp4"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Имя результата длиннее предела Windows.");
  EXPECT_EQ(names_in(tmp.path()).size(), 1u);
}

// The plain name and counters 02..9999 are taken, 9999 files in all. Failing here shows the search
// never goes past 9999. The error names the folder in canonical form, and the scratch file is
// deleted.
TEST(FreeResultName, AllNumbersTaken) {
  TempDir tmp;
  write_file(tmp / "clip_cut.mp4", "");
  for (int i = 2; i <= 9999; ++i) write_file(tmp / ("clip_cut_" + two_digit_number(i) + ".mp4"), "");
  auto r = find_free_result_name(written_scratch(tmp.path(), "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Не удалось подобрать свободное имя в папке " + path_to_utf8(canonical_form(tmp.path())) + ".");
  EXPECT_EQ(names_in(tmp.path()).size(), 9999u);
}

TEST(FreeResultName, OtherFailureDeletesTheScratchFile) {
  TempDir tmp;
  ScratchFile s = written_scratch(tmp.path(), "x");
  const fs::path scratch = s.path();
  // The folder of the final name no longer being there is not a taken name.
  ScratchFile elsewhere(tmp / "gone", s.base(), s.extension(), scratch);
  // Drops `s`'s ownership so only `elsewhere` owns the file; the check below then shows that
  // find_free_result_name itself deleted it.
  s.release();
  auto r = find_free_result_name(std::move(elsewhere));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos);
  EXPECT_FALSE(fs::exists(scratch));
}

// Twelve threads each save eight results at once into the same folder, 96 in all. The gate
// releases them together so name choices collide as much as possible.
TEST(FreeResultName, ManyThreadsSavingIntoOneFolderLoseNothing) {
  TempDir tmp;
  constexpr int kThreads = 12;
  constexpr int kEach = 8;
  // A hang (a lost wake-up under Wine) fails at once with a message.
  test::Watchdog watchdog(std::chrono::seconds(120), "FreeResultName.ManyThreadsSavingIntoOneFolderLoseNothing");
  test::StartGate start(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop variable changes; everything else is shared by
    // reference.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        const std::string content = "job " + std::to_string(t) + "/" + std::to_string(i);
        auto s = make_scratch_name(tmp.path(), tmp / "clip.mp4", "mp4", NameSpec::cut());
        if (!s) {
          ++failures;
          continue;
        }
        write_file(s->path(), content);
        // The counter is atomic because every thread increments it.
        if (!save_result_file(std::move(*s))) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  std::set<std::string> contents;
  std::vector<std::string> names = names_in(tmp.path());
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kThreads * kEach));
  std::set<std::string> want_names = {"clip_cut.mp4"};
  // A gap-free set is expected: the plain name plus counters 02..96, so no number was skipped or
  // claimed twice.
  for (int i = 2; i <= kThreads * kEach; ++i) want_names.insert("clip_cut_" + two_digit_number(i) + ".mp4");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want_names);
  for (const auto& n : names) contents.insert(read_file(tmp / n));
  // 96 distinct contents means no save overwrote another's file.
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kThreads * kEach));
}

// The scratch file is never written, so it is still zero bytes. The save refuses it with the
// empty-file error and removes it.
TEST(SaveResultFile, EmptyFileIsRefusedAndDeleted) {
  TempDir tmp;
  auto s = make_scratch_name(tmp.path(), tmp / "clip.mp4", "mp4", NameSpec::cut());
  ASSERT_TRUE(s);
  auto r = save_result_file(std::move(*s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "пустой файл");
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(SaveResultFile, VanishedScratchFails) {
  TempDir tmp;
  ScratchFile s = written_scratch(tmp.path(), "x");
  // The scratch vanishes before saving. The result is an OS error and no file under any result
  // name.
  fs::remove(s.path());
  auto r = save_result_file(std::move(s));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos);
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(TempFolders, PrefixedRandomAndRemovedWithContents) {
  TempDir tmp;
  struct Case {
    std::string prefix;
    // A plain function pointer, so both folder makers can be run from one table.
    Result<TempFolder> (*make)(const fs::path&);
  };
  const Case cases[] = {{".velko-join-", &make_join_folder}, {".velko-parts-", &make_parts_folder}};
  for (const auto& c : cases) {
    fs::path made;
    {
      // The TempFolder lives only inside this block; its destruction must remove the folder.
      auto f = c.make(tmp.path());
      ASSERT_TRUE(f) << f.error();
      made = f->path();
      EXPECT_EQ(made.parent_path(), tmp.path());
      EXPECT_TRUE(is_scratch_name(path_to_utf8(made.filename()), c.prefix, ""));
      fs::create_directory(made / "inner");
      // A nested folder with a file checks that removal is recursive.
      write_file(made / "inner" / "part-000001.mkv", "x");
#ifndef _WIN32
      // A link back to the parent checks that removal deletes the link, not what it points to.
      fs::create_symlink(tmp.path(), made / "link-out");
#endif
    }
    EXPECT_FALSE(fs::exists(made));
  }
  // Removal never follows a link out of the folder.
  EXPECT_TRUE(names_in(tmp.path()).empty());
  // The parent folder the link pointed at still exists.
  EXPECT_TRUE(fs::exists(tmp.path()));
  // Unlike the split folder, the join folder does not create a missing parent.
  EXPECT_FALSE(make_join_folder(tmp / "missing"));
}

// Missing output folders are created. output_dir is reported in canonical form, and the split
// folder sits directly inside it. remove() deletes it without waiting for destruction.
TEST(TempFolders, SplitFolderCreatesTheOutputFolder) {
  TempDir tmp;
  auto d = create_split_temp_dir(tmp / "x" / "y");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->output_dir, canonical_form(tmp / "x" / "y"));
  EXPECT_EQ(d->folder.path().parent_path(), d->output_dir);
  EXPECT_TRUE(is_scratch_name(path_to_utf8(d->folder.path().filename()), ".velko-split-", ""));
  const fs::path made = d->folder.path();
  d->folder.remove();
  EXPECT_FALSE(fs::exists(made));
}

TEST(PartNames, SixDigitsFromTheGivenRange) {
  // Numbers are zero-padded to six digits, and the extension defaults to mkv.
  EXPECT_EQ(part_file_names(1, 3), (std::vector<std::string>{"part-000001.mkv", "part-000002.mkv", "part-000003.mkv"}));
  EXPECT_EQ(part_file_names(9, 10, "mp4"), (std::vector<std::string>{"part-000009.mp4", "part-000010.mp4"}));
  // A number longer than six digits is written whole, not cut.
  EXPECT_EQ(part_file_name(1234567, "mkv"), "part-1234567.mkv");
  // A range whose first number exceeds its last gives no names.
  EXPECT_TRUE(part_file_names(2, 1).empty());
}

struct PartFile {
  std::string name;
  // Any other content is written as the file's bytes, and an empty string gives an empty file.
  std::string content;  // "/" makes a folder
};

// Lays the files out in the fresh TempDir and scans that same folder, so each case starts empty.
Result<std::vector<SplitPart>> collect(const std::vector<PartFile>& files, std::string_view ext, TempDir& tmp) {
  for (const auto& f : files) {
    if (f.content == "/")
      fs::create_directory(tmp / f.name);
    else
      write_file(tmp / f.name, f.content);
  }
  return collect_split_parts(tmp.path(), ext);
}

TEST(CollectSplitParts, Refusals) {
  struct Case {
    std::vector<PartFile> files;
    std::string ext;
    std::string want;
  };
  // Parts are sorted by number and must run 1, 2, 3… without gaps. "part-1.mp4" is read as number
  // 1, so after part-000001 the next number found is 1 again. A zero-byte file or a folder counts
  // as an empty part. Names with an empty or non-digit number, a differently cased prefix or
  // extension, another extension, a trailing suffix, or a number too large for 64 bits are
  // ignored, so none are found.
  const Case cases[] = {
      {{{"part-000001.mp4", "a"}, {"part-000003.mp4", "c"}}, "mp4",
       "Части пронумерованы не подряд: ожидалась 2, найдена 3."},
      {{{"part-000002.mkv", "b"}}, "mkv", "Части пронумерованы не подряд: ожидалась 1, найдена 2."},
      {{{"part-000001.mp4", "a"}, {"part-1.mp4", "a"}}, "mp4", "Части пронумерованы не подряд: ожидалась 2, найдена 1."},
      {{{"part-000001.mp4", "a"}, {"part-000002.mp4", ""}}, "mp4", "FFmpeg создал пустую часть 2."},
      {{{"part-000001.mp4", "/"}}, "mp4", "FFmpeg создал пустую часть 1."},
      {{{"part-.mp4", "a"}, {"part-00a1.mp4", "a"}, {"Part-000001.mp4", "a"}, {"part-000001.MP4", "a"},
        {"part-000001.mkv", "a"}, {"part-000001.mp4.tmp", "a"}, {"part-99999999999999999999.mp4", "a"}},
       "mp4", "FFmpeg не создал ни одной части."},
      {{}, "mp4", "FFmpeg не создал ни одной части."},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto r = collect(c.files, c.ext, tmp);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(CollectSplitParts, OtherNamesAreSkippedAndPartsSorted) {
  TempDir tmp;
  // Unrelated names are ignored. The last is one past the largest 64-bit unsigned value, so it
  // overflows and is skipped too.
  std::vector<PartFile> files = {{"list.txt", "x"}, {"part-000001.mp4.part", "x"}, {"part-18446744073709551616.mp4", "x"}};
  // Parts are written from 12 down to 1 to show the result is sorted by number, not by creation or
  // listing order.
  for (int i = 12; i >= 1; --i) files.push_back({part_file_name(i, "mp4"), "p" + std::to_string(i)});
  auto r = collect(files, "mp4", tmp);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 12u);
  for (std::size_t i = 0; i < r->size(); ++i) {
    EXPECT_EQ((*r)[i].number, i + 1);
    EXPECT_EQ(read_file((*r)[i].path), "p" + std::to_string(i + 1));
  }
}

TEST(CollectSplitParts, UnreadableFolder) {
  TempDir tmp;
  auto r = collect_split_parts(tmp / "missing", "mp4");
  ASSERT_FALSE(r);
  // rfind at position 0 checks that the error starts with the fixed prefix, with OS details after
  // it.
  EXPECT_EQ(r.error().rfind("Не удалось прочитать папку частей. ", 0), 0u) << r.error();
}

// A split folder holding `count` parts, as ffmpeg leaves it.
SplitTempDir split_with_parts(const fs::path& out, int count) {
  // Throws because a helper returning a value cannot use ASSERT.
  auto d = create_split_temp_dir(out);
  if (!d) throw std::runtime_error(d.error());
  for (int i = 1; i <= count; ++i) write_file(d->folder.path() / part_file_name(i, "mp4"), "part " + std::to_string(i));
  return std::move(*d);
}

TEST(SaveSplitParts, SavedInOrderAroundTakenNames) {
  TempDir tmp;
  write_file(tmp / "clip_cut_02.mp4", "old");
  SplitTempDir d = split_with_parts(tmp.path(), 3);
  const fs::path split = d.folder.path();
  auto parts = collect_split_parts(split, "mp4");
  ASSERT_TRUE(parts);
  // An empty template gives the default base "clip_cut". With several parts each gets a two-digit
  // counter starting at 01. clip_cut_02 already exists, so part 2 gets a second counter and
  // becomes clip_cut_02_02. The call returns the first saved path.
  auto r = save_split_parts(std::move(d.folder), d.output_dir, tmp / "clip.mp4", "mp4", "", std::move(*parts));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, tmp / "clip_cut_01.mp4");
  EXPECT_EQ(names_in(tmp.path()),
            (std::vector<std::string>{"clip_cut_01.mp4", "clip_cut_02.mp4", "clip_cut_02_02.mp4", "clip_cut_03.mp4"}));
  EXPECT_EQ(read_file(tmp / "clip_cut_01.mp4"), "part 1");
  EXPECT_EQ(read_file(tmp / "clip_cut_02.mp4"), "old");
  EXPECT_EQ(read_file(tmp / "clip_cut_02_02.mp4"), "part 2");
  EXPECT_EQ(read_file(tmp / "clip_cut_03.mp4"), "part 3");
  // The split folder is removed once every part has been moved out.
  EXPECT_FALSE(fs::exists(split));
}

TEST(SaveSplitParts, TemplateNames) {
  TempDir tmp;
  SplitTempDir d = split_with_parts(tmp.path(), 2);
  auto parts = collect_split_parts(d.folder.path(), "mp4");
  ASSERT_TRUE(parts);
  // "{name}" becomes the source stem and "{n}" the two-digit part number.
  auto r = save_split_parts(std::move(d.folder), d.output_dir, tmp / "clip.mp4", "mp4", "{name} part {n}",
                            std::move(*parts));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"clip part 01.mp4", "clip part 02.mp4"}));
}

TEST(SaveSplitParts, BadTemplateMovesNothing) {
  TempDir tmp;
  SplitTempDir d = split_with_parts(tmp.path(), 3);
  const fs::path split = d.folder.path();
  auto parts = collect_split_parts(split, "mp4");
  ASSERT_TRUE(parts);
  // The ':' is refused while preparing part 1's name, before any part is moved. The split folder
  // is still removed, since the output folder ends up empty.
  auto r = save_split_parts(std::move(d.folder), d.output_dir, tmp / "clip.mp4", "mp4", "a:b", std::move(*parts));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Не удалось подготовить имя части 1 из 3. Имя файла содержит недопустимый символ «:».");
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(SaveSplitParts, FailureKeepsSavedPartsAndRemovesTheRest) {
  TempDir tmp;
  SplitTempDir d = split_with_parts(tmp.path(), 3);
  const fs::path split = d.folder.path();
  auto parts = collect_split_parts(split, "mp4");
  ASSERT_TRUE(parts);
  fs::remove((*parts)[1].path);  // part 2 vanished before it could be saved
  // Part 1 is saved before part 2 fails. The saved part stays, while part 3 and the split folder
  // are removed.
  auto r = save_split_parts(std::move(d.folder), d.output_dir, tmp / "clip.mp4", "mp4", "", std::move(*parts));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Не удалось сохранить часть 2 из 3. ", 0), 0u) << r.error();
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"clip_cut_01.mp4"}));
}

TEST(Manifest, ListsThePartsInOrder) {
  TempDir tmp;
  // The manifest is always named list.ffconcat inside the given folder. It starts with the version
  // line, then lists one single-quoted file line per name in the given order.
  auto m = write_ffconcat_manifest(tmp.path(), part_file_names(1, 3));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, tmp / "list.ffconcat");
  EXPECT_EQ(read_file(*m),
            "ffconcat version 1.0\nfile 'part-000001.mkv'\nfile 'part-000002.mkv'\nfile 'part-000003.mkv'\n");
  auto one = write_ffconcat_manifest(tmp.path(), {"a_b-c.9"});
  ASSERT_TRUE(one);
  EXPECT_EQ(read_file(*one), "ffconcat version 1.0\nfile 'a_b-c.9'\n");
}

TEST(Manifest, RefusedNamesWriteNothing) {
  const std::string bad[] = {"a b.mkv", "x/part.mkv", "x\\part.mkv", ".part.mkv", "",
                             "part'.mkv", "ч.mkv", "part\n.mkv", "..", "C:part.mkv"};
  for (const auto& name : bad) {
    TempDir tmp;
    // A valid first name is paired with each bad one. An empty folder afterwards shows every name
    // is checked before anything is written.
    auto m = write_ffconcat_manifest(tmp.path(), {"part-000001.mkv", name});
    ASSERT_FALSE(m) << name;
    EXPECT_EQ(m.error(), "Имя части манифеста должно быть относительным ASCII-именем.");
    EXPECT_TRUE(names_in(tmp.path()).empty());
  }
  TempDir tmp;
  // An empty list is refused as "no parts" and also writes nothing.
  auto none = write_ffconcat_manifest(tmp.path(), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Для склейки нужна хотя бы одна часть.");
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(Manifest, ReplacesAnOldManifestAndReportsWriteErrors) {
  TempDir tmp;
  // An older, longer manifest is already present.
  write_file(tmp / "list.ffconcat", std::string(1000, 'x'));
  auto m = write_parts_manifest(tmp.path(), 1, "mp4");
  ASSERT_TRUE(m);
  // Only the new text remains, so the old file was replaced in full, not overwritten in place.
  // write_parts_manifest builds the names 1..count from the extension.
  EXPECT_EQ(read_file(*m), "ffconcat version 1.0\nfile 'part-000001.mp4'\n");
  // A missing folder is not created; the write fails with an OS error.
  auto missing = write_parts_manifest(tmp / "missing", 1, "mp4");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error "), std::string::npos);
}

TEST(PartsManifest, Extensions) {
  struct Case {
    std::string ext;
    std::uint64_t count;
    std::string want;  // manifest text or the error
  };
  const std::string bad_ext = "Расширение частей должно быть ASCII: буквы и цифры без разделителей.";
  // Leading dots are stripped and the case is kept. An extension that is empty, all dots, contains
  // a separator, ends in a dot or is not ASCII is refused. "bad ext" with count 0 gives the
  // extension error, so the extension is checked before the count.
  const Case cases[] = {
      {"mkv", 2, "ffconcat version 1.0\nfile 'part-000001.mkv'\nfile 'part-000002.mkv'\n"},
      {"..mp4", 1, "ffconcat version 1.0\nfile 'part-000001.mp4'\n"},
      {".MP4", 1, "ffconcat version 1.0\nfile 'part-000001.MP4'\n"},
      {"", 1, bad_ext},
      {"...", 1, bad_ext},
      {"m-p4", 1, bad_ext},
      {"mp4.", 1, bad_ext},
      {"мп4", 1, bad_ext},
      {"bad ext", 0, bad_ext},
      {"mp4", 0, "Для склейки нужна хотя бы одна часть."},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto m = write_parts_manifest(tmp.path(), c.count, c.ext);
    // Compares the manifest text on success or the error text on failure in one check.
    EXPECT_EQ(m ? read_file(*m) : m.error(), c.want) << c.ext;
  }
}

}  // namespace
}  // namespace velko::exporting
