/*
 * Reads and checks the join-list file, then deletes it. read_join_list first checks the given
 * path: its name must be text and fit the pattern, and its folder must be the temporary folder. It
 * then opens the file once and checks the kind, size and resolved folder of that handle, reads
 * through it, parses with parse_join_list and removes it through it. parse_join_list splits
 * UTF-16LE text on NUL into a header and paths. same_folder applies the Windows comparison rules
 * on every build.
 */
#include "launch/list.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "launch/wire.hpp"
#include "platform/held_file.hpp"
#include "platform/paths.hpp"

namespace velko::launch {

namespace {

// The units are what both the name check and the folder comparison work on.
std::u16string path_units(const std::filesystem::path& p) { return os_to_units(p.native()); }

bool list_path_absolute(std::u16string_view p) {
#ifdef _WIN32
  return is_absolute_windows_path(p);
#else
  // This system's own absolute paths as well, so a list made here works here.
  return is_absolute_windows_path(p) || (!p.empty() && p[0] == u'/');
#endif
}

}  // namespace

bool same_folder(std::u16string_view a, std::u16string_view b) {
  return platform::same_windows_path(a, b, platform::NameCase::AsciiInsensitive);
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::u16string ua = path_units(a), ub = path_units(b);
  return same_folder(std::u16string_view(ua), std::u16string_view(ub));
}

bool is_join_list_name(std::string_view name) {
  constexpr std::string_view pre = "velko-shell-", suf = ".args";
  // With a 12-character prefix and a 5-character suffix, accepted lengths are 18 to 137;
  // "velko-shell-a.args" is the shortest.
  if (name.size() < pre.size() + 1 + suf.size() || name.size() > pre.size() + 120 + suf.size()) return false;
  if (name.substr(0, pre.size()) != pre || name.substr(name.size() - suf.size()) != suf) return false;
  for (char c : name.substr(pre.size(), name.size() - pre.size() - suf.size())) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Example: "VELKO-JOIN-1\0C:\a\0C:\b\0" loses its final NUL and splits into the header, "C:\a" and
// "C:\b". A doubled NUL gives an empty piece and fails. A header alone fails the two-path minimum.
Result<std::vector<platform::OsString>> parse_join_list(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail("Файл списка Velko пуст.");
  if (bytes.size() % 2 != 0) return fail("Файл списка Velko повреждён: нечётная длина UTF-16LE.");
  const std::u16string units = decode_utf16le(bytes);
  // Non-empty and even, so there is at least one unit and back() is valid.
  if (units.back() != u'\0') return fail("Файл списка Velko должен заканчиваться нулевым символом.");
  const std::u16string_view body(units.data(), units.size() - 1);
  std::vector<std::u16string_view> pieces;
  std::size_t start = 0;
  // The piece after the last inner NUL is always pushed, so pieces is never empty and front() is
  // valid.
  for (;;) {
    const std::size_t nul = body.find(u'\0', start);
    pieces.push_back(body.substr(start, nul == std::u16string_view::npos ? std::u16string_view::npos : nul - start));
    if (nul == std::u16string_view::npos) break;
    start = nul + 1;
  }
  if (pieces.front() != u"VELKO-JOIN-1") return fail("Заголовок файла списка Velko должен быть VELKO-JOIN-1.");
  std::vector<platform::OsString> paths;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i].empty()) return fail("Файл списка Velko содержит пустой путь.");
    if (!list_path_absolute(pieces[i])) return fail("Файл списка Velko должен содержать только абсолютные пути.");
    paths.push_back(units_to_os(pieces[i]));
  }
  if (paths.size() < 2) return fail("В файле списка Velko должно быть минимум два пути.");
  return paths;
}

Result<std::vector<platform::OsString>> read_join_list(const std::filesystem::path& list_path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  // An empty temporary folder with no error code is still treated as a failure, so later
  // comparisons never run against an empty path.
  if (!ec && temp.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (!ec) temp = fs::absolute(temp, ec);
  if (ec) return fail("Не удалось определить папку временных файлов Velko. " + platform::os_error_text(ec.value()));

  if (list_path.empty())
    return fail("Не удалось определить путь файла списка Velko. " +
                platform::os_error_text(static_cast<int>(std::errc::no_such_file_or_directory)));
  const fs::path abs = fs::absolute(list_path, ec);
  if (ec) return fail("Не удалось определить путь файла списка Velko. " + platform::os_error_text(ec.value()));

  const fs::path name = abs.filename();
  const std::u16string name_units = path_units(name);
  const std::string name_utf8 = platform::from_os(name.native());
  bool name_is_text = !name.empty();
#ifdef _WIN32
  // On Windows the name must be well-formed UTF-16: a high surrogate is accepted only with a low
  // one after it, and any other surrogate fails.
  for (std::size_t i = 0; name_is_text && i < name_units.size(); ++i) {
    const char16_t c = name_units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name_units.size() && name_units[i + 1] >= 0xDC00 &&
        name_units[i + 1] <= 0xDFFF)
      ++i;
    else if (c >= 0xD800 && c <= 0xDFFF)
      name_is_text = false;
  }
#else
  // Elsewhere any unit in 0xDC80–0xDCFF makes the name count as not text.
  for (char16_t c : name_units)
    if (c >= 0xDC80 && c <= 0xDCFF) name_is_text = false;
#endif
  if (!name_is_text) return fail("Имя файла списка Velko не является текстом.");
  if (!is_join_list_name(name_utf8))
    return fail("Имя файла списка Velko не соответствует шаблону velko-shell-*.args.");

  // A path that is its own parent is a root and has no folder to check.
  if (!abs.has_parent_path() || abs.parent_path() == abs) return fail("У файла списка Velko нет папки.");
  if (!same_folder(abs.parent_path(), temp))
    return fail("Файл списка Velko должен находиться непосредственно во временной папке.");

  // The first folder check compares paths as given. This canonical form is compared with the
  // handle's final path, so a link that leads out of the folder is caught on what was actually
  // opened.
  auto canonical_temp = platform::canonicalize(temp);
  if (!canonical_temp) return fail("Не удалось определить папку временных файлов Velko. " + canonical_temp.error());

  // One handle for everything that follows: what is checked is what is read and deleted.
  auto held = platform::HeldFile::open(abs);
  if (!held) return fail("Не удалось открыть файл списка Velko. " + held.error());
  platform::HeldFile& file = held.value();
  auto info = file.info();
  if (!info) return fail("Не удалось прочитать файл списка Velko. " + info.error());
  if (info->kind != platform::FileKind::Regular) return fail("Файл списка Velko не является обычным файлом.");
  if (info->size > kJoinListLimit) return fail("Файл списка Velko больше 8 MiB.");
  auto final_path = file.final_path();
  if (!final_path) return fail("Не удалось открыть файл списка Velko. " + final_path.error());
  if (!final_path->has_parent_path()) return fail("У файла списка Velko нет папки.");
  if (!same_folder(final_path->parent_path(), canonical_temp.value()))
    return fail("Файл списка Velko должен находиться непосредственно во временной папке.");

  // One byte past the limit is requested, so a file that grew after info() still fails the size
  // check.
  auto bytes = file.read_up_to(kJoinListLimit + 1);
  if (!bytes) return fail("Не удалось прочитать файл списка Velko. " + bytes.error());
  if (bytes->size() > kJoinListLimit) return fail("Файл списка Velko больше 8 MiB.");
  auto paths = parse_join_list(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!paths) return paths;

  // Removal is tried three times, 10 ms apart; if it keeps failing, the parsed paths are returned
  // anyway.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (file.remove() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return paths;
}

}  // namespace velko::launch
