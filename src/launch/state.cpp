/*
 * Works out where and under what names a running instance publishes itself, and writes and reads
 * the state file that tells a second start the instance's token and process id. state_folder picks
 * the base folder, current_key_text builds a text from that folder, the logon session and the
 * user, fnv1a64 hashes it to a key, and instance_names turns the key's hex into pipe, mutex and
 * state-file names. publish_state_file prepares the launch folder, writes a temporary file and
 * renames it over the state file; read_state_file and parse_state_file take it apart again. The
 * session id and user text are looked up once per process and cached in function statics.
 */
#include "launch/state.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "common/text.hpp"
#include "platform/folders.hpp"
#include "platform/instance.hpp"

namespace velko::launch {

namespace fs = std::filesystem;

namespace {

// Shared by all threads of the process. fetch_add gives each caller a distinct value, which keeps
// the temporary file names in publish_state_file apart.
std::atomic<std::uint64_t> g_launch_counter{0};

// Maps one code point to its lower case by range. In the paired ranges upper and lower case
// alternate, so parity decides: 0x100 is even and becomes 0x101, while 0x101 is odd and comes back
// unchanged. In the ranges tested with c % 2 == 1 the pairs start on an odd value instead.
// Anything outside the listed ranges is returned as is.
char32_t lower_char(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x178) return 0xFF;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    // These values inside the paired range are kept out of the parity rule and returned unchanged.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
    return (c % 2 == 0) ? c + 1 : c;
  if (c == 0x4C0) return 0x4CF;
  if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
  if (c >= 0x531 && c <= 0x556) return c + 48;
  if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return (c % 2 == 0) ? c + 1 : c;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

// An unset variable and one set to the empty text are treated alike, so an empty APPDATA falls
// through to the next choice.
std::optional<platform::OsString> non_empty_env(std::string_view name) {
  auto v = platform::env_var(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace

std::string unicode_lower(std::string_view utf8) {
  std::u32string out;
  for (char32_t c : text::decode_utf8_lossy(utf8)) {
    // U+0130 is the only code point that grows into two here; every other one maps to exactly one.
    if (c == 0x130) {  // İ lower-cases to i and a combining dot above
      out.push_back(U'i');
      out.push_back(0x307);
    } else {
      out.push_back(lower_char(c));
    }
  }
  return text::encode_utf8(out);
}

StateFolder state_folder() {
  StateFolder f;
  fs::path base;
  // Fallback order: APPDATA, LOCALAPPDATA, then (off Windows) an absolute XDG_RUNTIME_DIR or
  // HOME/.local/state, and last the temporary folder. A relative XDG_RUNTIME_DIR or HOME is
  // skipped.
  if (auto a = non_empty_env("APPDATA")) {
    base = fs::path(*a);
  } else if (auto l = non_empty_env("LOCALAPPDATA")) {
    base = fs::path(*l);
  } else {
#ifndef _WIN32
    // A place of this user's own: in a shared temporary folder anyone could
    // plant the folder first or hold the lock.
    if (auto run = non_empty_env("XDG_RUNTIME_DIR"); run && fs::path(*run).is_absolute()) {
      base = fs::path(*run);
    } else if (auto home = non_empty_env("HOME"); home && fs::path(*home).is_absolute()) {
      base = fs::path(*home) / ".local" / "state";
    } else
#endif
    {
      std::error_code ec;
      // On failure the standard call returns an empty path and the error is not reported. in_temp
      // tells callers the folder is shared, so they can ask for owner-only access.
      base = fs::temp_directory_path(ec);
      f.in_temp = true;
    }
  }
  const fs::path joined = base / "app.velko.desktop";
  std::error_code ec;
  fs::path abs = fs::absolute(joined, ec);
  // If absolute() fails, the joined path is kept as it is, possibly relative, rather than failing.
  f.path = ec ? joined : abs;
  return f;
}

std::string key_text(const fs::path& folder, std::optional<std::uint32_t> session,
                     const std::optional<std::string>& user) {
  // A missing session becomes the word unknown, so every process without a session id shares this
  // part of the key.
  const std::string logon = session ? std::to_string(*session) : std::string("unknown");
  // Folder and user are lower-cased, so spellings that differ only in case give the same key.
  // Example: folder C:\X, session 3, user ABC gives c:\x|3|abc|velko-launch-2.
  return fmt::format("{}|{}|{}|velko-launch-2", unicode_lower(platform::path_to_utf8(folder)), logon,
                     unicode_lower(user.value_or(std::string())));
}

std::uint64_t fnv1a64(std::string_view bytes) {
  // FNV-1a over the raw bytes with the standard 64-bit offset basis and prime; the multiplication
  // wraps modulo 2^64. The empty text hashes to the offset basis itself.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Always 16 lower-case hex digits, zero-padded: key 255 gives 00000000000000ff.
std::string key_hex(std::uint64_t key) { return fmt::format("{:016x}", key); }

std::string current_key_text(const fs::path& folder) {
  std::optional<std::string> user = current_user_sid();
  if (!user) {
    // USERNAME when it is valid text, else the empty text.
    if (auto u = platform::env_var("USERNAME")) {
      const std::string s = platform::from_os(*u);
      // Converting back and comparing drops names that do not survive the conversion; such a name
      // leaves the user text empty.
      if (platform::to_os(s) == *u) user = s;
    }
  }
  return key_text(folder, session_id(), user);
}

std::string windows_pipe_name(std::string_view key) { return fmt::format("\\\\.\\pipe\\velko-{}", key); }
std::string windows_mutex_name(std::string_view key) { return fmt::format("Local\\Velko-{}", key); }

fs::path launch_folder(const fs::path& folder) { return folder / "launch"; }

// Off Windows the pipe and mutex are files in the launch folder, so that folder must exist before
// they are created. The state file is in the launch folder on every platform.
InstanceNames instance_names(const fs::path& folder, std::uint64_t key) {
  const std::string hex = key_hex(key);
  InstanceNames n;
#ifdef _WIN32
  n.pipe = platform::to_os(windows_pipe_name(hex));
  n.mutex = platform::to_os(windows_mutex_name(hex));
#else
  n.pipe = (launch_folder(folder) / ("velko-" + hex + ".sock")).native();
  n.mutex = (launch_folder(folder) / ("velko-" + hex + ".lock")).native();
#endif
  n.state_file = launch_folder(folder) / ("instance-" + hex + ".state");
  return n;
}

std::optional<std::uint32_t> session_id() {
  // The function-local static is initialised once, on the first call; later calls return the same
  // value.
  static const std::optional<std::uint32_t> v = platform::logon_session_id();
  return v;
}

std::optional<std::string> current_user_sid() {
  static const std::optional<std::string> v = platform::user_sid_text();
  return v;
}

std::uint64_t take_launch_counter() { return g_launch_counter.fetch_add(1); }

std::optional<Token> new_token() {
  Token t{};
  // The token starts zeroed, but a failed fill returns nothing, so callers never receive that zero
  // token.
  if (!platform::fill_random(t)) return std::nullopt;
  return t;
}

std::string token_hex(const Token& token) { return text::hex_lower(token); }

std::optional<Token> parse_token_hex(std::string_view text) {
  // Exactly 32 hex digits, two per byte, high nibble first. Either case is accepted, so token_hex
  // output parses back. Example: "0a" at the start gives t[0] = 0*16 + 10 = 10.
  if (text.size() != 32) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Token t{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    t[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return t;
}

std::string state_file_text(const Token& token, std::uint32_t pid) {
  return fmt::format("{}\ntoken={}\npid={}\n", "VELKO-IPC-STATE 1", token_hex(token), pid);
}

Status prepare_launch_folder(const fs::path& folder, bool owner_only) {
  // The link check comes before creation, so a folder planted as a link is refused rather than
  // used.
  if (owner_only && platform::is_reparse_point(folder))
    return fail("Не удалось создать папку состояния Velko. Папка «" + platform::path_to_utf8(folder) +
                "» является ссылкой.");
  if (int e = platform::create_dir_all(folder); e != 0)
    return fail("Не удалось создать папку состояния Velko. " + platform::os_error_text(e));
  if (owner_only) {
    // Both the launch folder and the state folder around it must be this
    // user's own: whoever owns either could swap what is inside.
    for (const fs::path& f : {folder.parent_path(), folder}) {
      // The parent of the launch folder is the state folder; a path with no parent gives an empty
      // entry, which is skipped.
      if (f.empty()) continue;
      if (int e = platform::check_own_folder(f); e != 0)
        return fail("Не удалось создать папку состояния Velko. Папка «" + platform::path_to_utf8(f) +
                    "» не принадлежит этому пользователю. " + platform::os_error_text(e));
    }
    if (int e = platform::restrict_to_owner(folder, true); e != 0)
      return fail("Не удалось создать папку состояния Velko. " + platform::os_error_text(e));
#ifndef _WIN32
    // Nobody else may rename the launch folder away and put another in its place.
    if (folder.has_parent_path()) {
      if (int e = platform::restrict_to_owner(folder.parent_path(), true); e != 0)
        return fail("Не удалось создать папку состояния Velko. " + platform::os_error_text(e));
    }
#endif
  }
  return {};
}

Status publish_state_file(const fs::path& path, const Token& token, bool owner_only) {
  // The temporary file is created in the same folder, so the final rename stays within one folder.
  if (!path.has_parent_path()) return fail("У состояния Velko нет папки.");
  const fs::path folder = path.parent_path();
  if (Status st = prepare_launch_folder(folder, owner_only); !st) return st;

  const std::string name = path.has_filename() ? platform::path_to_utf8(path.filename()) : "instance.state";
  const std::uint32_t pid = platform::current_process_id();
  platform::NewFile file;
  fs::path tmp;
  bool created = false;
  // Up to eight names are tried, each with a fresh counter value, so a leftover file with the same
  // name costs one attempt. Any error other than a taken name ends the call at once.
  for (int attempt = 0; attempt < 8 && !created; ++attempt) {
    tmp = folder / platform::path_from_utf8(fmt::format(".{}.{}.{}.tmp", name, pid, take_launch_counter()));
    const int e = file.create(tmp);
    if (e == 0) {
      created = true;
    } else if (!platform::error_is_name_taken(e)) {
      return fail("Не удалось записать состояние Velko. " + platform::os_error_text(e));
    }
  }
  if (!created) return fail("Не удалось подготовить временный файл состояния Velko.");

  // Write, commit and restrict are chained: the first failure skips the rest, and the temporary
  // file is then removed.
  int e = file.write_all(state_file_text(token, pid));
  if (e == 0) e = file.commit_and_close();
  // Access is narrowed before the rename, so the published file never appears with wider access.
  if (e == 0 && owner_only) e = platform::restrict_to_owner(tmp, false);
  if (e != 0) {
    (void)file.commit_and_close();
    platform::delete_file(tmp);
    return fail("Не удалось записать состояние Velko. " + platform::os_error_text(e));
  }
  int last = 0;
  // The rename is tried ten times with a 10 ms sleep after each failure, about 100 ms in all.
  // After the last failure the temporary file is deleted and the last error is reported.
  for (int attempt = 0; attempt < 10; ++attempt) {
    last = platform::replace_file(tmp, path);
    if (last == 0) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  platform::delete_file(tmp);
  return fail("Не удалось опубликовать состояние Velko. " +
              (last ? platform::os_error_text(last) : std::string("Неизвестная ошибка")));
}

std::optional<StateFileContent> parse_state_file(std::string_view bytes) {
  // Bytes past the limit are cut off before the UTF-8 check, so a long file is judged only by its
  // head. A cut through the middle of a UTF-8 form makes the whole file invalid.
  if (bytes.size() > kStateFileReadLimit) bytes = bytes.substr(0, kStateFileReadLimit);
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Splits on newlines and drops a CR before a newline, though not on a final line that has no
  // newline. A trailing newline yields a final empty line, so the text written by state_file_text
  // gives four lines.
  while (start <= bytes.size()) {
    std::size_t nl = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (lines.size() < 2 || lines[0] != "VELKO-IPC-STATE 1") return std::nullopt;
  if (lines[1].substr(0, 6) != "token=") return std::nullopt;
  auto token = parse_token_hex(lines[1].substr(6));
  if (!token) return std::nullopt;
  StateFileContent c;
  c.token = *token;
  // The pid line is optional: when it is absent or malformed, the token is returned with no pid.
  if (lines.size() >= 3 && lines[2].substr(0, 4) == "pid=") {
    const std::string_view digits = lines[2].substr(4);
    std::uint64_t v = 0;
    // At most ten digits keeps v below 10^10, so the sum cannot overflow 64 bits. The range check
    // then rejects values above 2^32-1, such as 4294967296.
    bool ok = !digits.empty() && digits.size() <= 10;
    for (char ch : digits) {
      if (ch < '0' || ch > '9') ok = false;
      v = v * 10 + static_cast<unsigned>(ch - '0');
    }
    if (ok && v <= 0xFFFFFFFFull) c.pid = static_cast<std::uint32_t>(v);
  }
  return c;
}

std::optional<StateFileContent> read_state_file(const fs::path& path) {
  std::string bytes;
  // Only the head of the file matters; a link, pipe or device there is no state file.
  if (platform::read_file_prefix(path, kStateFileReadLimit, bytes)) return std::nullopt;
  return parse_state_file(bytes);
}

std::optional<Token> read_state_token(const fs::path& path) {
  // Any failure to read or parse yields nothing, and the pid is dropped.
  auto c = read_state_file(path);
  if (!c) return std::nullopt;
  return c->token;
}

}  // namespace velko::launch
