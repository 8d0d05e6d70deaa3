/*
 * Reads and writes the program's settings as JSON in a folder under the roaming application-data
 * directory. settings_from_json parses through CountingIter and a parser callback that note where
 * each top-level member ends, so the checks made after parsing can report a line and column. It
 * accepts an object with theme, last_video_directory and report_form_url, or an array of up to two
 * elements. Saving writes a randomly named temporary file, commits it and replaces settings.json
 * with it. Loading falls back to the older appearance.json and then to defaults.
 */
#include "settings/settings.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/folders.hpp"
#include "platform/os.hpp"

namespace velko::settings {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kFolderName = "app.velko.desktop";
constexpr std::string_view kFileName = "settings.json";
// Read only when settings.json is absent; saving always writes kFileName.
constexpr std::string_view kOldFileName = "appearance.json";

// Lines count from 1; the column counts characters read on the current line, so it is 0 right
// after a newline.
struct Pos {
  std::size_t line = 1;
  std::size_t column = 0;
};

std::string at(const Pos& p) { return fmt::format(" at line {}, column {}", p.line, p.column); }

// Walks the text for the JSON reader and keeps the line and column it has reached,
// so that our own checks can say where the offending value ends.
class CountingIter {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIter() = default;
  CountingIter(const char* p, Pos* pos) : p_(p), pos_(pos) {}
  reference operator*() const { return *p_; }
  // An iterator made without a Pos, as the end iterator is, advances without counting.
  CountingIter& operator++() {
    if (pos_) {
      if (*p_ == '\n') {
        ++pos_->line;
        pos_->column = 0;
      } else {
        ++pos_->column;
      }
    }
    ++p_;
    return *this;
  }
  CountingIter operator++(int) {
    CountingIter old = *this;
    ++*this;
    return old;
  }
  // Equality looks only at the pointer, so the counting begin iterator can meet the non-counting
  // end one.
  bool operator==(const CountingIter& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  Pos* pos_ = nullptr;
};

// Thrown from the parser callback to stop on a duplicate field; it is caught apart from the
// library's exceptions so its message is used as is.
struct ReadError {
  std::string message;
};

// Names the value's JSON type, and for scalars the value itself, for the "invalid type" messages.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string:
      return fmt::format("string {}", v.dump());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

constexpr std::string_view kThemeExpected = "expected `dark` or `light`";

// Accepts "dark" or "light" either as a string or as an object with exactly one such key whose
// value is null; every other shape yields a message ending in the position.
std::optional<std::string> read_theme(const json& v, const Pos& end, Theme& out) {
  auto variant = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "dark") {
      out = Theme::Dark;
      return std::nullopt;
    }
    if (name == "light") {
      out = Theme::Light;
      return std::nullopt;
    }
    return fmt::format("unknown variant `{}`, {}{}", name, kThemeExpected, at(end));
  };
  if (v.is_string()) return variant(v.get<std::string>());
  if (v.is_object()) {
    // The enum's object form: {"dark":null} or {"light":null}.
    if (v.size() != 1) return fmt::format("invalid length {}, expected a map with a single key{}", v.size(), at(end));
    // The object's own iterator: its key and value live as long as the document.
    const auto it = v.cbegin();
    const std::string& name = it.key();
    const json& unit = it.value();
    if (auto err = variant(name)) return err;
    if (!unit.is_null()) return fmt::format("invalid type: {}, expected unit variant{}", describe(unit), at(end));
    return std::nullopt;
  }
  return fmt::format("invalid type: {}, {}{}", describe(v), kThemeExpected, at(end));
}

// null clears the stored folder; a string is taken as a UTF-8 path.
std::optional<std::string> read_folder(const json& v, const Pos& end, std::optional<fs::path>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (v.is_string()) {
    out = platform::path_from_utf8(v.get<std::string>());
    return std::nullopt;
  }
  return fmt::format("invalid type: {}, expected a string or null{}", describe(v), at(end));
}

std::string json_error_text(const json::exception& e) {
  // The library prefixes its messages with "[json.exception.parse_error.101] ".
  std::string_view w = e.what();
  if (!w.empty() && w.front() == '[') {
    if (auto p = w.find("] "); p != std::string_view::npos) w.remove_prefix(p + 2);
  }
  return std::string(w);
}

// Draws 16 random bytes at a time until six characters are collected. Returns an empty string when
// the random source fails, which the caller reports as a save error.
std::string random_suffix() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < 6) {
    std::array<std::uint8_t, 16> bytes{};
    if (!platform::fill_random(bytes)) return {};
    for (std::uint8_t b : bytes) {
      // Bytes 0–247 map evenly, each of the 62 characters four times; 130 % 62 = 6 gives 'G'.
      // Bytes 248–255 would favour the first eight characters.
      if (b >= 248) continue;  // 248 = 4 * 62: keeps the draw uniform
      out.push_back(kAlphabet[b % 62]);
      if (out.size() == 6) break;
    }
  }
  return out;
}

std::string save_error(int code) { return "Не удалось сохранить настройки Velko. " + platform::os_error_text(code); }
std::string write_error(const std::string& detail) { return "Не удалось записать настройки Velko. " + detail; }

}  // namespace

// Keys are written in a fixed order; report_form_url is written only when it differs from
// kDefaultReportFormUrl, so the default is never stored.
Result<std::string> settings_to_json(const Settings& s) {
  std::string out = "{\"theme\":";
  out += s.theme == Theme::Light ? "\"light\"" : "\"dark\"";
  out += ",\"last_video_directory\":";
  if (s.last_video_directory) {
    const std::string utf8 = platform::path_to_utf8(*s.last_video_directory);
    // The conversion is lossy; a path that does not survive it is not Unicode text.
    if (platform::path_from_utf8(utf8).native() != s.last_video_directory->native())
      return fail("path contains invalid UTF-8 characters");
    out += json(utf8).dump();
  } else {
    out += "null";
  }
  // With the replace handler, invalid UTF-8 in the URL becomes U+FFFD instead of making dump
  // throw.
  if (s.report_form_url != kDefaultReportFormUrl) out += ",\"report_form_url\":" + json(s.report_form_url).dump(-1, ' ', false, json::error_handler_t::replace);
  out += "}";
  return out;
}

// member_end and element_end hold where each top-level member or element ended, for the errors
// raised after parsing.
Result<Settings> settings_from_json(std::string_view text) {
  enum class Top { None, Object, Array };
  Pos pos;
  Top top = Top::None;
  std::string key;
  bool seen_theme = false, seen_folder = false, seen_report = false;
  std::map<std::string, Pos> member_end;
  std::vector<Pos> element_end;

  auto record = [&] {
    if (top == Top::Object)
      member_end[key] = pos;
    else if (top == Top::Array)
      element_end.push_back(pos);
  };
  json::parser_callback_t cb = [&](int depth, json::parse_event_t ev, json& parsed) -> bool {
    switch (ev) {
      case json::parse_event_t::object_start:
        if (depth == 0) top = Top::Object;
        break;
      case json::parse_event_t::array_start:
        if (depth == 0) top = Top::Array;
        break;
      // Only the three known keys are checked for repeats, and only at the top level; unknown
      // keys, repeated or not, are ignored.
      case json::parse_event_t::key:
        if (depth == 1 && top == Top::Object) {
          key = parsed.get<std::string>();
          bool* seen = key == "theme"                  ? &seen_theme
                       : key == "last_video_directory" ? &seen_folder
                       : key == "report_form_url"      ? &seen_report
                                                       : nullptr;
          if (seen) {
            if (*seen) throw ReadError{fmt::format("duplicate field `{}`{}", key, at(pos))};
            *seen = true;
          }
        }
        break;
      case json::parse_event_t::value:
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // Depth 1 is a direct member or element of the top-level value; its end is recorded
        // whether it was a scalar or a container.
        if (depth == 1) record();
        break;
    }
    return true;
  };

  // The reader would skip a byte-order mark; only white space may surround the document.
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail("parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: "
                "'<U+FEFF>'");

  json doc;
  try {
    // The end iterator carries no Pos, so only the begin iterator counts; a ReadError from the
    // callback ends the parse.
    doc = json::parse(CountingIter(text.data(), &pos), CountingIter(text.data() + text.size(), nullptr), cb);
  } catch (const ReadError& e) {
    return fail(e.message);
  } catch (const json::exception& e) {
    return fail(json_error_text(e));
  }

  Settings s;
  if (doc.is_object()) {
    // Fields are checked in this order, so with a bad theme and a bad folder only the theme's
    // error is reported.
    if (auto it = doc.find("theme"); it != doc.end())
      if (auto err = read_theme(*it, member_end["theme"], s.theme)) return fail(*err);
    if (auto it = doc.find("last_video_directory"); it != doc.end())
      if (auto err = read_folder(*it, member_end["last_video_directory"], s.last_video_directory)) return fail(*err);
    if (auto it = doc.find("report_form_url"); it != doc.end()) {
      if (!it->is_string())
        return fail(fmt::format("invalid type: {}, expected a string{}", describe(*it), at(member_end["report_form_url"])));
      s.report_form_url = it->get<std::string>();
    }
    return s;
  }
  if (doc.is_array()) {
    // More than two elements fail, located at the document's end; one element sets only the theme,
    // and an empty array leaves every default.
    if (doc.size() > 2)
      return fail(fmt::format("invalid length {}, expected at most 2 elements{}", doc.size(), at(pos)));
    if (doc.size() >= 1)
      if (auto err = read_theme(doc[0], element_end[0], s.theme)) return fail(*err);
    if (doc.size() >= 2)
      if (auto err = read_folder(doc[1], element_end[1], s.last_video_directory)) return fail(*err);
    return s;
  }
  // Any other top-level value, such as a string or a number, is refused.
  return fail(fmt::format("invalid type: {}, expected struct Settings{}", describe(doc), at(pos)));
}

Result<fs::path> settings_dir() {
  auto base = platform::roaming_app_data_dir();
  if (!base) return fail("Папка настроек Velko недоступна.");
  return *base / platform::path_from_utf8(kFolderName);
}

// settings.json is tried first, then appearance.json. Only a not-found error at open moves on; any
// other open or read error fails. With only appearance.json present, its content is parsed with
// the same rules; with neither file present, defaults are returned.
Result<Settings> load_settings_from(const fs::path& dir) {
  for (std::string_view name : {kFileName, kOldFileName}) {
    std::string text;
    if (auto err = platform::read_whole_file(dir / platform::path_from_utf8(name), text)) {
      if (err->at_open && platform::error_is_not_found(err->code)) continue;
      const std::string detail = platform::os_error_text(err->code);
      return fail((err->at_open ? "Не удалось открыть настройки Velko. " : "Не удалось прочитать настройки Velko. ") +
                  detail);
    }
    auto parsed = settings_from_json(text);
    if (!parsed) return fail("Не удалось прочитать настройки Velko. " + parsed.error());
    return parsed;
  }
  return Settings{};
}

Status save_settings_to(const fs::path& dir, const Settings& s) {
  if (int e = platform::create_dir_all(dir)) return fail(save_error(e));

  std::optional<platform::NewFile> file;
  fs::path tmp;
  // A name that already exists is retried with a new suffix. After the 101st attempt, or on any
  // other error, saving fails before anything has been written.
  for (int attempt = 0;; ++attempt) {
    const std::string suffix = random_suffix();
    if (suffix.empty()) return fail(save_error(platform::last_os_error()));
    tmp = dir / platform::path_from_utf8(".tmp" + suffix);
    file.emplace();
    int e = file->create(tmp);
    if (e == 0) break;
    file.reset();
    if (!platform::error_is_name_taken(e) || attempt >= 100) return fail(save_error(e));
  }
  // The temporary file is closed before it is deleted or renamed: Windows refuses both on an open file.
  auto discard = [&](std::string message) -> Status {
    file.reset();
    platform::delete_file(tmp);
    return fail(std::move(message));
  };

  // Up to the replace, settings.json is untouched; any failure closes and deletes the temporary
  // file.
  auto text = settings_to_json(s);
  if (!text) return discard(write_error(text.error()));
  if (int e = file->write_all(*text)) return discard(write_error(platform::os_error_text(e)));
  if (int e = file->commit_and_close()) return discard(write_error(platform::os_error_text(e)));
  file.reset();
  if (int e = platform::replace_file(tmp, dir / platform::path_from_utf8(kFileName)))
    return discard(save_error(e));
  return {};
}

// Saves only when the file's parent folder is absolute and differs from the stored one. If saving
// fails, the previous value is put back, so s still matches what was last saved.
Status remember_video_directory_in(const fs::path& dir, Settings& s, const fs::path& file) {
  if (file.relative_path().empty()) return {};  // a bare root has no folder
  const fs::path folder = file.parent_path();
  if (folder.empty() || !folder.is_absolute()) return {};
  if (s.last_video_directory && *s.last_video_directory == folder) return {};
  std::optional<fs::path> old = std::move(s.last_video_directory);
  s.last_video_directory = folder;
  Status st = save_settings_to(dir, s);
  if (!st) s.last_video_directory = std::move(old);
  return st;
}

Result<Settings> load_settings() {
  auto dir = settings_dir();
  if (!dir) return dir.failure();
  return load_settings_from(*dir);
}

Status save_settings(const Settings& s) {
  auto dir = settings_dir();
  if (!dir) return dir.failure();
  return save_settings_to(*dir, s);
}

// The same checks run before settings_dir, so a file whose folder is already stored, relative or a
// bare root never needs the settings folder.
Status remember_video_directory(Settings& s, const fs::path& file) {
  if (file.relative_path().empty()) return {};
  const fs::path folder = file.parent_path();
  if (folder.empty() || !folder.is_absolute()) return {};
  if (s.last_video_directory && *s.last_video_directory == folder) return {};
  auto dir = settings_dir();
  if (!dir) return dir.failure();
  return remember_video_directory_in(*dir, s, file);
}

}  // namespace velko::settings
