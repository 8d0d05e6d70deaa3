/*
 * Turns a result's naming rule or the user's template into a base name, refuses rendered names
 * that Windows would not accept, and puts a finished scratch file under the first free name.
 * Lengths are counted in UTF-16 units throughout, because kTemplateLimit, kBaseNameBudget and
 * kComponentLimit are counted that way. make_scratch_name or scratch_for_part builds a ScratchFile
 * that records the folder, base and extension beside the file ffmpeg writes. find_free_result_name
 * then consumes it, either moving the file and releasing it or deleting it. A ScratchFile deletes
 * its file when destroyed unless released, so moving one hands that duty over.
 */
#include "export/names.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <utility>

#include "common/text.hpp"
#include "export/scratch.hpp"
#include "platform/windows_path.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace velko::exporting {

namespace fs = std::filesystem;

namespace {

// All entries are upper-case ASCII, which is why is_device_name only upper-cases the candidate.
constexpr std::array<std::string_view, 22> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Only ASCII letters change; bytes of multibyte UTF-8 are 0x80 or above and stay as they are, so a
// non-ASCII name never matches a device name.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_device_name(std::string_view s) {
  for (std::string_view d : kDeviceNames) {
    // Lengths must match exactly: "con" matches "CON" after upper-casing, while "CONS" and "CO" do
    // not.
    if (d.size() != s.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < d.size() && same; ++i) same = ascii_upper(s[i]) == d[i];
    if (same) return true;
  }
  return false;
}

// An unpaired surrogate (Windows) or a stray byte (elsewhere) reads as U+FFFD.
std::u16string to_utf16(const platform::OsString& s) { return text::utf8_to_utf16(platform::from_os(s)); }

// C0 and C1 control characters, plus the nine printable characters Windows refuses in a file name.
bool forbidden_in_name(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

// How a refused character is shown inside «»: escaped where it would not be visible.
std::string escape_char(char32_t c) {
  switch (c) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: break;
  }
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  std::string out;
  text::append_utf8(out, c);
  return out;
}

}  // namespace

// Pads but never truncates: 7 gives "07" and 123 gives "123".
std::string two_digit_number(std::uint64_t n) { return fmt::format("{:02}", n); }

std::size_t utf16_units(const platform::OsString& s) { return to_utf16(s).size(); }

std::size_t utf16_units(std::string_view utf8) { return text::utf8_to_utf16(utf8).size(); }

// "." and ".." are caught first because their stem would be the dots themselves.
platform::OsString source_stem(const fs::path& source) {
  fs::path name = source.filename();
  if (name.empty() || name == "." || name == "..") return platform::to_os("video");
  platform::OsString stem = name.stem().native();
  if (stem.empty()) return platform::to_os("video");
  return stem;
}

Result<NameSpec> render_name_template(std::string_view tpl, const fs::path& source, std::uint64_t n) {
  if (tpl.empty()) return NameSpec::cut_numbered(n);

  const std::string number = two_digit_number(n);
  platform::OsString out;
  bool number_used = false;
  std::size_t i = 0;
  while (i < tpl.size()) {
    // Literal text is copied up to the next brace. Each "{" must close and enclose exactly "n" or
    // "name", and there is no escape for a literal brace. For example, "{name}-part{n}" with
    // source "trip.mp4" and n = 3 gives "trip-part03".
    std::size_t j = tpl.find_first_of("{}", i);
    out += platform::to_os(tpl.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    if (tpl[j] == '}') return fail("В шаблоне имени лишняя закрывающая скобка «}».");
    // A nested "{" is not handled specially: "{a{n}" reads "a{n" as the placeholder and is refused
    // as unknown.
    std::size_t k = tpl.find('}', j + 1);
    if (k == std::string_view::npos) return fail("В шаблоне имени не закрыта фигурная скобка «{».");
    std::string_view inner = tpl.substr(j + 1, k - j - 1);
    if (inner == "n") {
      out += platform::to_os(number);
      number_used = true;
    } else if (inner == "name") {
      out += source_stem(source);
    } else {
      std::string msg = "Неизвестный плейсхолдер в шаблоне имени: «{";
      msg += inner;
      msg += "}».";
      return fail(std::move(msg));
    }
    i = k + 1;
  }

  // The checks read the Unicode form; an unpaired surrogate reads as U+FFFD.
  const std::string shown = platform::from_os(out);
  const std::u32string chars = text::decode_utf8_lossy(shown);
  if (chars.empty()) return fail("Шаблон имени даёт пустое имя файла.");
  for (char32_t c : chars)
    if (forbidden_in_name(c)) return fail(fmt::format("Имя файла содержит недопустимый символ «{}».", escape_char(c)));
  // These checks see the name before any "_NN" is appended, so "clip." is refused even though
  // "clip._03" would not end in a full stop.
  if (chars.back() == U' ' || chars.back() == U'.')
    return fail(fmt::format("Имя файла не может заканчиваться точкой или пробелом: «{}».", shown));
  // Only the part before the first full stop is compared, so both "NUL" and "nul.txt" are refused;
  // with no full stop, find returns npos and the whole name is compared.
  std::string_view before_dot = std::string_view(shown).substr(0, shown.find('.'));
  if (is_device_name(before_dot)) return fail(fmt::format("Имя файла зарезервировано Windows: «{}».", shown));

  // Without {n}, the number is still appended so the results of one export differ: "clip" with n =
  // 3 becomes "clip_03". The length check comes after this, so it counts the suffix.
  if (!number_used) out += platform::to_os("_" + number);
  std::size_t units = utf16_units(out);
  if (units > kTemplateLimit)
    return fail(fmt::format("Имя из шаблона занимает {} из {} допустимых единиц UTF-16. Сократите шаблон.", units,
                            kTemplateLimit));
  return NameSpec::named(std::move(out));
}

platform::OsString output_base_name(const NameSpec& spec, const fs::path& source, std::string_view extension) {
  const std::size_t ext_units = utf16_units(extension);
  // An extension longer than the budget leaves nothing for the stem, not an underflow.
  const std::size_t budget = ext_units > kBaseNameBudget ? 0 : kBaseNameBudget - ext_units;

  std::string suffix;
  switch (spec.kind) {
    // A Named base is returned untrimmed; its length was already bounded by render_name_template.
    case NameSpec::Kind::Named: return spec.name;
    case NameSpec::Kind::Cut: suffix = "_cut"; break;
    case NameSpec::Kind::CutNumbered: suffix = "_cut_" + two_digit_number(spec.number); break;
    case NameSpec::Kind::Joined: suffix = "_joined"; break;
    case NameSpec::Kind::Merged: suffix = "_merged"; break;
  }

  platform::OsString stem = source_stem(source);
  // Every suffix is ASCII, so its byte size equals its UTF-16 units. For ".mp4" (4 units) and
  // "_cut_03" (7), the stem keeps at most 250 − 4 − 7 = 239 units.
  const std::size_t keep = suffix.size() >= budget ? 0 : budget - suffix.size();
  if (utf16_units(stem) > keep) {
    std::u16string units = to_utf16(stem);
    units.resize(keep);
    // Half a surrogate pair would turn into a replacement character; drop it.
    if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
    stem = platform::to_os(text::utf16_to_utf8(units));
  }
  return stem + platform::to_os(suffix);
}

// For example, "mp4" and "..mp4" both give ".mp4", while "" and "..." give "".
std::string normalize_extension(std::string_view extension) {
  std::size_t first = extension.find_first_not_of('.');
  if (first == std::string_view::npos) return {};
  return "." + std::string(extension.substr(first));
}

// The moved-from object stops owning the file, so only one of the two ever deletes it.
ScratchFile::ScratchFile(ScratchFile&& o) noexcept
    : folder_(std::move(o.folder_)),
      base_(std::move(o.base_)),
      extension_(std::move(o.extension_)),
      path_(std::move(o.path_)),
      owned_(std::exchange(o.owned_, false)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& o) noexcept {
  if (this != &o) {
    // The file this object held is deleted before it takes over the other one's file.
    remove();
    folder_ = std::move(o.folder_);
    base_ = std::move(o.base_);
    extension_ = std::move(o.extension_);
    path_ = std::move(o.path_);
    owned_ = std::exchange(o.owned_, false);
  }
  return *this;
}

ScratchFile::~ScratchFile() { remove(); }

void ScratchFile::remove() {
  // owned_ is cleared either way, so calling again, or the destructor after an explicit remove,
  // does nothing.
  if (owned_ && !path_.empty()) remove_patiently(path_, false);
  owned_ = false;
}

// The canonical folder is also the result's folder, so the final move happens inside the folder
// the scratch file was created in. The base is computed from the normalized extension, so the
// budget counts its leading full stop.
Result<ScratchFile> make_scratch_name(const fs::path& folder, const fs::path& source, std::string_view extension,
                                      const NameSpec& spec) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(platform::error_code_text(ec));
  auto canonical = platform::canonicalize(folder);
  if (!canonical) return canonical.failure();
  std::string ext = normalize_extension(extension);
  platform::OsString base = output_base_name(spec, source, ext);
  auto scratch = platform::create_unique_file(*canonical, ".velko-", ext, true);
  if (!scratch) return scratch.failure();
  return ScratchFile(std::move(*canonical), std::move(base), std::move(ext), std::move(*scratch));
}

// The folder is used as given, neither created nor made canonical; the record owns the part file,
// which is deleted if it is never placed.
ScratchFile scratch_for_part(fs::path part_file, const fs::path& folder, const fs::path& source,
                             std::string_view extension, const NameSpec& spec) {
  std::string ext = normalize_extension(extension);
  platform::OsString base = output_base_name(spec, source, ext);
  return ScratchFile(folder, std::move(base), std::move(ext), std::move(part_file));
}

// Taken by value, so the scratch file is deleted on every failing way out. Tries base + ext first,
// then "_02" up to "_9999".
Result<fs::path> find_free_result_name(ScratchFile scratch) {
  const platform::OsString ext = platform::to_os(scratch.extension());
  for (std::uint64_t i = 1; i <= kMaxResultNumber; ++i) {
    platform::OsString name = scratch.base();
    if (i > 1) name += platform::to_os("_" + two_digit_number(i));
    name += ext;
    // A larger number only lengthens the name, so one that is too long ends the search.
    if (utf16_units(name) > kComponentLimit) {
      scratch.remove();
      return fail("Имя результата длиннее предела Windows.");
    }
    fs::path target = scratch.folder() / fs::path(name);
    // The temporary attribute is cleared so the finished file does not carry it, and it is set
    // again if the file stays where it is.
    platform::set_temporary_attribute(scratch.path(), false);
    platform::OsErrorCode err = platform::move_file_no_replace(scratch.path(), target);
    if (err == 0) {
      // The file now lives at target, so the destructor must not try to delete it.
      scratch.release();
      return platform::plain_windows_path(target);
    }
    platform::set_temporary_attribute(scratch.path(), true);
    if (platform::error_is_already_exists(err)) continue;
    // Windows answers "access denied" for a name held by a folder or a file being deleted.
    if (platform::error_is_access_denied(err) && platform::exists_no_follow(target)) continue;
    scratch.remove();
    return fail(platform::os_error_text(err));
  }
  scratch.remove();
  return fail(fmt::format("Не удалось подобрать свободное имя в папке {}.", platform::path_to_utf8(scratch.folder())));
}

}  // namespace velko::exporting
