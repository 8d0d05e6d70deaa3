/*
 * Tests the launch state pieces. These are the instance key, built from folder, session and user
 * and hashed with fnv1a64, and the pipe, mutex and state-file names made from it. Also covered are
 * the choice of state folder from environment variables, the random token and its hex form, and
 * the state file a first instance publishes and later starts read back. Publishing goes through
 * temporary names in the launch folder and replaces the file; read_state_token reads at most
 * kStateFileReadLimit bytes and parses them like parse_state_file. An independent model of the
 * format drives a seeded fuzz test that checks the parser, the file read and the model against
 * each other. Tests that change environment variables or ownership restore them, or skip where the
 * system cannot do it.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <random>

#include "launch/ipc.hpp"
#include "launch/state.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "common/text.hpp"
#include "platform/instance.hpp"
#include "platform/pipe.hpp"
#include "support/support.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velko::launch {
namespace {

namespace fs = std::filesystem;

// Checks the hash against fixed expected values, and that key_hex pads to 16 lowercase digits.
TEST(InstanceKey, Fnv1a64Vectors) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
  EXPECT_EQ(key_hex(0xaf63dc4c8601ec8cull), "af63dc4c8601ec8c");
  EXPECT_EQ(key_hex(0x1), "0000000000000001");
}

// The key text joins folder, session and user with "|" plus a fixed suffix; folder and user are
// lowercased, including Cyrillic, a missing session becomes "unknown" and a missing user stays
// empty.
TEST(InstanceKey, KeyTextLowerCasesFolderAndUser) {
  EXPECT_EQ(key_text(platform::path_from_utf8("C:\\Users\\Иван\\AppData\\Roaming\\app.velko.desktop"), 3,
                     std::string("S-1-5-21-9-9-9-1001")),
            "c:\\users\\иван\\appdata\\roaming\\app.velko.desktop|3|s-1-5-21-9-9-9-1001|velko-launch-2");
  EXPECT_EQ(key_text(platform::path_from_utf8("D:\\X"), std::nullopt, std::nullopt), "d:\\x|unknown||velko-launch-2");
  // Folder paths differing in case give one key.
  EXPECT_EQ(fnv1a64(key_text(platform::path_from_utf8("C:\\ÄÖ\\Ёлка"), 1, std::string("u"))),
            fnv1a64(key_text(platform::path_from_utf8("c:\\äö\\ёлка"), 1, std::string("U"))));
  // Another session or user: another key.
  EXPECT_NE(key_text(platform::path_from_utf8("C:\\a"), 1, std::string("u")),
            key_text(platform::path_from_utf8("C:\\a"), 2, std::string("u")));
}

// Lowercasing covers Latin-1, Latin Extended, Cyrillic, Greek, Armenian and fullwidth letters and
// leaves "×" alone; "İ" becomes "i" plus a combining dot, so the output can be longer than the
// input.
TEST(InstanceKey, UnicodeLowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"ABC xyz", "abc xyz"}, {"ÀÉÎÕÜÞ×", "àéîõüþ×"}, {"ЁЖЪЯ ЀЏ", "ёжъя ѐџ"}, {"ΑΩΆΏ", "αωάώ"},
      {"ĀĹŸŽ", "āĺÿž"},       {"İ", "i\xcc\x87"},       {"ＡＺ", "ａｚ"},   {"Ա", "ա"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(unicode_lower(in), out) << in;
}

// Pipe and mutex names put the 16-digit key after a fixed prefix; the state file sits in a
// "launch" subfolder named after the key, while pipe and mutex are checked only on Windows.
TEST(InstanceKey, WindowsNames) {
  EXPECT_EQ(windows_pipe_name("0123456789abcdef"), "\\\\.\\pipe\\velko-0123456789abcdef");
  EXPECT_EQ(windows_mutex_name("0123456789abcdef"), "Local\\Velko-0123456789abcdef");
  const auto names = instance_names(platform::path_from_utf8("/s"), 0x0123456789abcdefull);
  EXPECT_EQ(names.state_file, fs::path(platform::path_from_utf8("/s")) / "launch" / "instance-0123456789abcdef.state");
#ifdef _WIN32
  EXPECT_EQ(platform::from_os(names.pipe), "\\\\.\\pipe\\velko-0123456789abcdef");
  EXPECT_EQ(platform::from_os(names.mutex), "Local\\Velko-0123456789abcdef");
#endif
}

TEST(InstanceKey, StateFolderFallsBackFromAnEmptyAppData) {
  test::TempDir d;
  const std::string appdata = platform::path_to_utf8(d.path());
#ifdef _WIN32
  _putenv_s("APPDATA", "");
  _putenv_s("LOCALAPPDATA", appdata.c_str());
#else
  setenv("APPDATA", "", 1);
  setenv("LOCALAPPDATA", appdata.c_str(), 1);
#endif
  const StateFolder f = state_folder();
  EXPECT_EQ(f.path, d.path() / "app.velko.desktop");
  EXPECT_FALSE(f.in_temp);
#ifdef _WIN32
  _putenv_s("LOCALAPPDATA", "");
#else
  unsetenv("LOCALAPPDATA");
  unsetenv("APPDATA");
#endif
  // With neither variable set, Windows falls back to the temporary folder; elsewhere the result
  // depends on XDG_RUNTIME_DIR and HOME, tested below.
  const StateFolder t = state_folder();
  EXPECT_EQ(t.path.filename(), "app.velko.desktop");
#ifdef _WIN32
  EXPECT_TRUE(t.in_temp);  // elsewhere a folder of the user's own comes first (below)
#endif
}

#ifndef _WIN32
// Sets environment variables for one scope and puts the old values back.
class EnvScope {
 public:
  // Only the first value seen for a name is saved, so setting a name twice still restores what it
  // held before the scope; a null value unsets it.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Unsets each name that had no value before, and puts the old value back for the rest.
  ~EnvScope() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // An empty optional means the variable was unset when first touched.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Without APPDATA and LOCALAPPDATA the state folder is this user's own, never
// the shared temporary folder.
TEST(InstanceKey, StateFolderOnThisSystemIsPerUser) {
  struct Case {
    const char* runtime;
    const char* home;
    std::string folder;  // empty: the temporary folder
  };
  // An absolute XDG_RUNTIME_DIR is used directly; a relative one falls back to HOME/.local/state;
  // with neither usable the folder is in the temporary folder, marked in_temp.
  const Case cases[] = {
      {"/run/user/1234", "/home/u", "/run/user/1234/app.velko.desktop"},
      {"relative/run", "/home/u", "/home/u/.local/state/app.velko.desktop"},
      {nullptr, "/home/u", "/home/u/.local/state/app.velko.desktop"},
      {"", "", ""},
      {nullptr, nullptr, ""},
  };
  // A fresh EnvScope per case restores the variables before the next case sets its own.
  for (const Case& c : cases) {
    EnvScope env;
    // APPDATA is empty and LOCALAPPDATA removed, so neither can supply the folder.
    env.set("APPDATA", "");
    env.set("LOCALAPPDATA", nullptr);
    env.set("XDG_RUNTIME_DIR", c.runtime);
    env.set("HOME", c.home);
    const StateFolder f = state_folder();
    if (c.folder.empty()) {
      EXPECT_TRUE(f.in_temp) << f.path;
      EXPECT_EQ(f.path, fs::temp_directory_path() / "app.velko.desktop");
    } else {
      EXPECT_FALSE(f.in_temp) << c.folder;
      EXPECT_EQ(f.path, fs::path(c.folder));
    }
  }
}

// Folders that another user owns are refused: he could swap what is inside.
TEST(StateFile, AnotherUsersFolderIsRefused) {
  // Giving a folder to another user needs the superuser, so other runs skip.
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a folder away here";
  // Each of the two folder levels is given away in turn; another owner at either level must make
  // the call fail.
  for (const char* owned_by_other : {"state", "launch"}) {
    SCOPED_TRACE(owned_by_other);
    test::TempDir d;
    const fs::path state = d.path() / "state";
    const fs::path launch = state / "launch";
    fs::create_directories(launch);
    // As root of a user namespace (a rootless container) no unmapped user can be given it.
    if (::chown((std::string(owned_by_other) == "state" ? state : launch).c_str(), 54321, 54321) != 0)
      GTEST_SKIP() << "this superuser cannot give a folder to another user: " << std::strerror(errno);
    const auto st = prepare_launch_folder(launch, true);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("не принадлежит этому пользователю"), std::string::npos) << st.error();
  }
  // With folders this user owns, preparing succeeds and leaves the state folder owner-only, 0700.
  test::TempDir d;
  ASSERT_TRUE(prepare_launch_folder(d.path() / "state" / "launch", true).ok());
  EXPECT_EQ(fs::status(d.path() / "state").permissions() & fs::perms::all, fs::perms::owner_all);
}
#endif

// Bytes i*17 give 0x00, 0x11, … 0xff, so each hex digit appears twice; parsing accepts uppercase
// but rejects 31 or 33 digits, a space or a non-hex letter.
TEST(Token, HexAndParse) {
  Token t{};
  for (int i = 0; i < 16; ++i) t[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(token_hex(t), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(parse_token_hex("00112233445566778899AABBCCDDEEFF"), t);
  EXPECT_EQ(parse_token_hex("00112233445566778899aabbccddeef"), std::nullopt);
  EXPECT_EQ(parse_token_hex("00112233445566778899aabbccddeeff0"), std::nullopt);
  EXPECT_EQ(parse_token_hex("0011223344556677889 aabbccddeeff"), std::nullopt);
  EXPECT_EQ(parse_token_hex("g0112233445566778899aabbccddeeff"), std::nullopt);
}

// Two fresh tokens must differ, and within one token the first 8 bytes must not equal the last 8.
TEST(Token, FreshTokensDiffer) {
  const auto a = new_token(), b = new_token();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_FALSE(std::equal(a->begin(), a->begin() + 8, a->begin() + 8));
}

// The state text is a version line, a token line and a pid line, each ending in "\n".
TEST(StateFile, FormatAndReader) {
  Token t{};
  t.fill(0x5a);
  EXPECT_EQ(state_file_text(t, 4242), "VELKO-IPC-STATE 1\ntoken=5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a\npid=4242\n");
  struct Case {
    std::string text;
    bool token;
    std::optional<std::uint32_t> pid;
  };
  const std::string hex(32, 'a');
  // CRLF endings and uppercase hex pass; a trailing space on the header, version 2, a short token
  // or a non-UTF-8 byte refuse the whole file; a missing or non-numeric pid still yields the
  // token, with no pid.
  const std::vector<Case> cases = {
      {"VELKO-IPC-STATE 1\ntoken=" + hex + "\npid=7\n", true, 7},
      {"VELKO-IPC-STATE 1\r\ntoken=" + std::string(32, 'A') + "\r\npid=7\r\n", true, 7},
      {"VELKO-IPC-STATE 1 \ntoken=" + hex + "\npid=7\n", false, {}},
      {"VELKO-IPC-STATE 2\ntoken=" + hex + "\n", false, {}},
      {"VELKO-IPC-STATE 1\ntoken=" + hex + "\n", true, {}},
      {"VELKO-IPC-STATE 1\ntoken=" + hex + "\npid=x\n", true, {}},
      {"VELKO-IPC-STATE 1\ntoken=" + hex.substr(1) + "\npid=7\n", false, {}},
      {"VELKO-IPC-STATE 1\ntoken=" + hex + "\npid=7\n\xff", false, {}},
      {"", false, {}},
  };
  // The pid is compared only when a token was found.
  for (const auto& c : cases) {
    auto r = parse_state_file(c.text);
    EXPECT_EQ(r.has_value(), c.token) << c.text;
    if (r) {
      EXPECT_EQ(r->pid, c.pid) << c.text;
    }
  }
  // Only the first 4096 bytes count.
  std::string long_file = "VELKO-IPC-STATE 1\ntoken=" + hex + "\npid=7\n" + std::string(5000, 'x');
  // The 5000 bytes after a valid head lie past the limit and do not matter.
  EXPECT_TRUE(parse_state_file(long_file).has_value());
  std::string past = std::string("VELKO-IPC-STATE 1\ntoken=") + std::string(4080, '0');
  // The header fits, but the token line runs far past 32 digits and past 4096 bytes, and gives
  // nothing.
  EXPECT_FALSE(parse_state_file(past).has_value());
}

// Publishing creates the launch folder and writes the text with this process's pid; a second
// publish replaces it.
TEST(StateFile, PublishThenRead) {
  test::TempDir d;
  const fs::path file = d.path() / "launch" / "instance-00.state";
  Token t{};
  t.fill(3);
  ASSERT_TRUE(publish_state_file(file, t).ok());
  EXPECT_EQ(test::read_file(file), state_file_text(t, platform::current_process_id()));
  Token u{};
  u.fill(4);
  ASSERT_TRUE(publish_state_file(file, u).ok());  // replaces
  EXPECT_EQ(read_state_token(file), u);
  // Nothing else is left in the folder.
  int n = 0;
  // Exactly one entry shows that no temporary file from either publish is left behind.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(file.parent_path())) ++n;
  EXPECT_EQ(n, 1);
  // A missing file gives no token rather than an error.
  EXPECT_EQ(read_state_token(d.path() / "missing.state"), std::nullopt);
}

// Temporary names carry the pid and a launch counter; the test occupies the 8 names after the
// counter value it takes, so publish finds none free and fails.
TEST(StateFile, EightTakenTemporaryNamesFail) {
  test::TempDir d;
  const fs::path folder = d.path() / "launch";
  fs::create_directories(folder);
  const fs::path file = folder / "instance-01.state";
  const std::uint64_t next = take_launch_counter() + 1;
  for (std::uint64_t i = 0; i < 8; ++i)
    test::write_file(folder / fmt::format(".instance-01.state.{}.{}.tmp", platform::current_process_id(), next + i),
                     "x");
  Token t{};
  auto st = publish_state_file(file, t);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Не удалось подготовить временный файл состояния Velko.");
  // A later attempt moves past them.
  EXPECT_TRUE(publish_state_file(file, t).ok());
}

// In owner-only mode a launch folder that is a directory link is refused, and nothing is written
// into its target.
TEST(StateFile, OwnerOnlyRefusesALinkedLaunchFolder) {
  test::TempDir d;
  const fs::path real = d.path() / "real";
  fs::create_directories(real);
  std::error_code ec;
  fs::create_directory_symlink(real, d.path() / "launch", ec);
  if (ec) GTEST_SKIP() << "links cannot be made here";
  Token t{};
  auto st = publish_state_file(d.path() / "launch" / "instance-02.state", t, true);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("является ссылкой"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(real));
}

#ifndef _WIN32
// Owner-only mode leaves the folder at 0700 and the file at 0600.
TEST(StateFile, OwnerOnlyModes) {
  test::TempDir d;
  const fs::path file = d.path() / "launch" / "instance-03.state";
  Token t{};
  ASSERT_TRUE(publish_state_file(file, t, true).ok());
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
#endif


// What sits at the state file's place decides nothing unless it is a regular
// file at that very name: a link, a folder, a FIFO or a pipe gives no token,
// and the reader never waits on any of them.
TEST(StateFile, OnlyARegularFileAtTheNameIsRead) {
  using namespace std::chrono_literals;
  // A regular file with valid text gives its token, the baseline for the refusals below.
  test::TempDir d;
  Token t{};
  t.fill(0x42);
  const fs::path real = d.path() / "real.state";
  test::write_file(real, state_file_text(t, 1));
  ASSERT_EQ(read_state_token(real), t);

  const fs::path folder = d.path() / "folder.state";
  fs::create_directories(folder);
  EXPECT_EQ(read_state_token(folder), std::nullopt) << "a folder";

  std::error_code ec;
  const fs::path link = d.path() / "link.state";
  // Where links cannot be made the link case is skipped.
  fs::create_symlink(real, link, ec);
  if (!ec) {
    EXPECT_EQ(read_state_token(link), std::nullopt) << "a link to a state file";
  }

  // Something that would block a reader: each read runs apart and must end by itself.
  std::function<void()> release;
  fs::path blocking;
#ifdef _WIN32
  // On Windows a pipe server instance is made at the path, and resetting it in release closes it.
  blocking = fs::path(platform::to_os("\\\\.\\pipe\\velko-state-test-" + *platform::random_alphanumeric(12)));
  auto created = platform::create_pipe_instance(blocking.native(), pipe_sddl(), true);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::PipeEnd>>(created));
  auto server = std::get<std::shared_ptr<platform::PipeEnd>>(created);
  release = [&server] { server.reset(); };
#else
  // Opening a FIFO for reading waits for a writer; release opens a writer without blocking and
  // closes it, which lets a waiting open return.
  blocking = d.path() / "fifo.state";
  ASSERT_EQ(::mkfifo(blocking.c_str(), 0600), 0);
  release = [&blocking] {
    const int w = ::open(blocking.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0) ::close(w);
  };
#endif
  // The read runs on its own thread so the test can time it out instead of hanging.
  auto reading = std::async(std::launch::async, [&] { return read_state_token(blocking); });
  const bool ended = reading.wait_for(60s) == std::future_status::ready;
  // Without this a stuck reader would keep the future, and so the test, from ending.
  if (!ended) release();  // lets a stuck reader go, so the test can end
  ASSERT_TRUE(ended) << "the reader waits on what sits at the state file's place";
  EXPECT_EQ(reading.get(), std::nullopt);
  release();
}

// Asks for at most the given number of bytes: the limit gives exactly the first
// kStateFileReadLimit bytes of a file three times that size, 1 MiB gives the whole file, and an
// empty file gives empty output.
TEST(StateFile, ReadsNoFurtherThanItsLimit) {
  test::TempDir d;
  const fs::path file = d.path() / "big.state";
  // Letters cycle a to z, so a read from a wrong offset would not match.
  std::string bytes(3 * kStateFileReadLimit + 17, 'x');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  test::write_file(file, bytes);
  std::string out;
  ASSERT_FALSE(platform::read_file_prefix(file, kStateFileReadLimit, out));
  EXPECT_EQ(out, bytes.substr(0, kStateFileReadLimit));
  ASSERT_FALSE(platform::read_file_prefix(file, 1u << 20, out));
  EXPECT_EQ(out, bytes);
  test::write_file(file, "");
  ASSERT_FALSE(platform::read_file_prefix(file, kStateFileReadLimit, out));
  EXPECT_EQ(out, "");
}

// An independent reading of the format, for the fuzzing below.
std::optional<Token> model_token(std::string bytes) {
  // Cuts to the limit first, then refuses the whole prefix if it is not valid UTF-8.
  bytes = bytes.substr(0, std::min(bytes.size(), kStateFileReadLimit));
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  // Returns the text up to the next "\n" without one trailing "\r", and sets next past the
  // newline, or to npos on the last line, where a "\r" stays.
  auto line = [&](std::size_t from, std::size_t* next) {
    const std::size_t nl = bytes.find('\n', from);
    std::string l = bytes.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    if (nl != std::string::npos && !l.empty() && l.back() == '\r') l.pop_back();
    *next = nl == std::string::npos ? std::string::npos : nl + 1;
    return l;
  };
  std::size_t next = 0;
  // The header must match exactly and be followed by a newline.
  if (line(0, &next) != "VELKO-IPC-STATE 1" || next == std::string::npos) return std::nullopt;
  const std::string second = line(next, &next);
  // The second line must be "token=" and exactly 32 hex digits; the pid line is not modelled,
  // since only tokens are compared.
  if (second.size() != 6 + 32 || second.compare(0, 6, "token=") != 0) return std::nullopt;
  Token t{};
  for (std::size_t i = 0; i < 16; ++i) {
    const std::string pair = second.substr(6 + 2 * i, 2);
    // stoul would take a sign or leading space, so each pair is checked for hex digits first.
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    t[i] = static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16));
  }
  return t;
}

// Seeded, so every run tries the same inputs: mutations of a real state file,
// some of them far past the limit. Each input is read from a file and parsed
// from memory and must agree with the model; the read never holds more than
// the limit, whatever the input's size.
TEST(StateFile, FuzzedFilesAgreeWithTheModel) {
  test::TempDir d;
  const fs::path file = d.path() / "fuzz.state";
  // A fixed seed, so every run repeats the same inputs.
  std::mt19937_64 rng(0x5e1f0);
  Token t{};
  for (auto& b : t) b = static_cast<std::uint8_t>(rng());
  const std::string good = state_file_text(t, 77);
  // Bytes from the format's own text plus a few non-ASCII bytes, so inserts often land close to
  // valid structure.
  const std::string alphabet = "VELKO-IPC-STATE 1\r\ntoken=pid0123456789abcdefABCDEF\xff\xd0\x80 ";
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string in = good;
    // Zero to five edits, so some inputs stay the unchanged valid file.
    const int edits = static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // at may equal the size, so an insert can go at the end and a cut can keep the whole string.
      const std::size_t at = in.empty() ? 0 : rng() % (in.size() + 1);
      switch (rng() % 6) {
        case 0:  // flip a byte
          if (!in.empty()) in[at % in.size()] = static_cast<char>(rng());
          break;
        case 1:  // a byte of the format's own alphabet
          in.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 2:  // cut
          in.resize(at);
          break;
        case 3:  // remove one
          if (at < in.size()) in.erase(at, 1);
          break;
        case 4:  // a long tail, past the limit now and then
          in.append(rng() % (2 * kStateFileReadLimit), static_cast<char>(rng() % 2 ? 'x' : '\n'));
          break;
        default:  // a long head that pushes the token past the limit
          in.insert(0, std::string(rng() % (kStateFileReadLimit + 64), '#'));
          break;
      }
    }
    const auto expected = model_token(in);
    const auto from_memory = parse_state_file(in);
    // Parsing from memory must agree with the model on every input.
    ASSERT_EQ(from_memory ? std::optional<Token>(from_memory->token) : std::nullopt, expected) << round;
    // Only every tenth input also goes through a real file.
    if (round % 10 == 0) {
      test::write_file(file, in);
      std::string head;
      // The prefix read never holds more than the limit, and read_state_token must give the
      // model's token.
      ASSERT_FALSE(platform::read_file_prefix(file, kStateFileReadLimit, head)) << round;
      ASSERT_LE(head.size(), kStateFileReadLimit) << round;
      ASSERT_EQ(read_state_token(file), expected) << round;
    }
    parsed += expected.has_value();
  }
  // The mutations left enough files valid for the comparison to mean something.
  EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace velko::launch
