// Auto from end to end: a tiny real video exported with the real ffmpeg,
// uploaded over real TLS to the fake provider on localhost:443, the link put on
// the clipboard and the report form handed to the shell; then once more with a
// stop during the upload. Runs only from its own CTest entry, which starts the
// provider and trusts its test CA.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/clipboard.hpp"
#include "auto_support.hpp"
#include "export/job.hpp"
#include "media/probe.hpp"
#include "platform/loopback.hpp"
#include "platform/secrets.hpp"
#include "platform/os.hpp"
#include "support/support.hpp"
#include "ui/auto/auto_scenario.hpp"
#include "youtube/auth.hpp"
#include "youtube/http.hpp"
#include "youtube/tasks.hpp"
#include "youtube/url.hpp"

namespace velko::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The client credentials that SetUp registers with the fake provider and that the client JSON is
// built from. kLink is the watch link the scenario must copy.
const std::string kClientId = "123456789012-dummydummydummydummydummydummy12.apps.googleusercontent.com";
const std::string kClientSecret = "GOCSPX-dummy-secret-for-the-tests-00";
const std::string kLink = "https://www.youtube.com/watch?v=abcDEF-_123";

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Lowercase hex of the SHA-256 digest, high nibble first, so a byte 0xA7 gives "a7". The test
// compares it with the sha256 the provider's state lists for an upload.
std::string hex_sha256(const std::string& data) {
  auto digest = platform::sha256(youtube::as_bytes(data));
  std::string hex;
  for (auto b : *digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return hex;
}

// The retry pause of the upload, held until the test has pressed stop: the
// stop then lands while the upload is under way, whatever the machine's speed.
struct PauseGate {
  std::mutex m;
  std::condition_variable cv;
  bool armed = false;
  bool paused = false;
  bool released = false;

  // Stands in for the network's retry sleep and ignores the requested span. Unarmed, it returns at
  // once, so the first run's pauses cost nothing. Armed, it flags the pause and blocks for up to
  // 60 s until release().
  void sleep(std::chrono::milliseconds) {
    std::unique_lock lk(m);
    if (!armed) return;
    paused = true;
    cv.notify_all();
    cv.wait_for(lk, 60s, [&] { return released; });
  }
  bool is_paused() {
    std::lock_guard lk(m);
    return paused;
  }
  void release() {
    std::lock_guard lk(m);
    released = true;
    cv.notify_all();
  }
};

struct AutoE2E : ::testing::Test {
  fs::path provider;
  std::unique_ptr<youtube::ScopedNetwork> net;
  std::shared_ptr<PauseGate> gate = std::make_shared<PauseGate>();

  void SetUp() override {
    auto d = platform::env_var("VELKO_TEST_FAKE_DIR");
    // Without the directory of the fake provider there is nothing to talk to, so the test is
    // skipped rather than failed.
    if (!d || d->empty()) GTEST_SKIP() << "runs from the auto_e2e CTest entry, which starts the fake provider";
    provider = *d;
#ifdef _WIN32
    auto transport = youtube::make_https_transport();  // the prefix trusts the test CA
#else
    // Elsewhere the transport is given the provider's ca.pem to trust for its localhost TLS.
    auto transport = youtube::make_https_transport(platform::path_to_utf8(provider / "ca.pem"));
#endif
    youtube::ServiceHosts hosts{{"localhost", "localhost", "localhost"}, {"localhost", "localhost", "localhost"},
                                "localhost", "www.youtube.com"};
    // The lambda holds its own shared_ptr copy of the gate, so the network's sleep hook keeps the
    // gate alive as long as the hook lives.
    auto g = gate;
    net = std::make_unique<youtube::ScopedNetwork>(
        youtube::Network{hosts, transport, [g](std::chrono::milliseconds ms) { g->sleep(ms); }});
    // Resets the provider's state and registers the client id and secret it must accept. SetUp
    // stops here when the provider does not answer.
    ASSERT_TRUE(control("/_test/reset", R"({"client_id":")" + kClientId + R"(","client_secret":")" + kClientSecret +
                                            R"("})")
                    .ok());
  }
  static Result<youtube::HttpResponse> request(const std::string& method, const std::string& path,
                                               const std::string& body = {}) {
    std::optional<youtube::Url> u = youtube::parse_url("https://localhost" + path);
    return youtube::send_request(method, *u, "localhost", {{"Content-Type", "application/json"}},
                                 youtube::as_bytes(body));
  }
  static Result<youtube::HttpResponse> control(const std::string& path, const std::string& body) {
    return request("POST", path, body);
  }
  static nlohmann::json state() {
    auto r = control("/_test/state", "");
    EXPECT_TRUE(r.ok());
    // When the request fails, the EXPECT records it and a null JSON comes back instead of a parse
    // of a missing body.
    return r.ok() ? nlohmann::json::parse(r->body) : nlohmann::json();
  }

  // Signs in as a user would, the test playing the browser; the refresh token
  // lands in the credential store.
  std::optional<youtube::Channel> sign_in(const std::shared_ptr<const youtube::GoogleClient>& client) {
    // A token left by an earlier run is deleted first, so the connect task must go through the
    // browser flow.
    EXPECT_TRUE(youtube::delete_refresh_token(youtube::credential_target(*client)).ok());
    auto task = youtube::spawn_connect_task(client, true, Repaint());
    if (!task) return std::nullopt;
    auto open = task->events.recv_until(std::chrono::steady_clock::now() + 60s);
    if (!open || !std::holds_alternative<youtube::event::OpenBrowser>(*open)) return std::nullopt;
    auto au = youtube::parse_url(std::get<youtube::event::OpenBrowser>(*open).url);
    // Plays the browser. Fetching the authorization URL from the provider must answer with a 302
    // whose Location points back at the app's loopback listener.
    auto page = request("GET", au->path_and_query());
    if (!page || page->status != 302 || !page->location) return std::nullopt;
    auto back = youtube::parse_url(*page->location);
    auto c = platform::connect_loopback(*back->port);
    if (!c) return std::nullopt;
    c->set_blocking_with_timeouts(10000ms);
    // Delivers the redirect to the listener by hand, then reads until the listener closes or the
    // 10 s timeout ends, and only then waits for the Connected event.
    c->write_all("GET " + back->path_and_query() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    char buf[1024];
    while (c->read(buf, sizeof buf) > 0) {
    }
    auto done = task->events.recv_until(std::chrono::steady_clock::now() + 60s);
    if (!done) return std::nullopt;
    // The result is wrapped twice: an outer failure and an empty inner value both count as no
    // channel.
    auto& r = std::get<youtube::event::Connected>(*done).result;
    if (!r || !r->has_value()) return std::nullopt;
    return **r;
  }
};

// Frames of the App, as far as Auto needs them: the jobs' statuses taken in,
// then the scenario's poll; until it rests or the time is up.
bool run_frames(AutoScenario& a, const AutoContext& ctx, exporting::ExportQueue& q, YouTubeState& y,
                const std::function<void()>& each = {}) {
  // Each round takes in the export jobs' statuses, polls the scenario, then runs the test's hook.
  // It succeeds once the scenario stops running and fails after 180 s.
  const auto end = std::chrono::steady_clock::now() + 180s;
  while (std::chrono::steady_clock::now() < end) {
    for (auto& job : q.jobs) exporting::follow_export_job(job);
    poll_auto_scenario(a, ctx, q, y);
    if (each) each();
    if (!a.running()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST_F(AutoE2E, ExportUploadLinkAndReportFormThenAStopDuringTheUpload) {
  // The tiny video.
  test::TempDir tmp;
  const fs::path src = tmp / "Мой клип.mp4";
  std::string err;
  // A one-second 160×120 test picture at 25 fps with a 440 Hz tone, encoded to H.264 and AAC, is
  // enough for a real export and upload.
  ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libopenh264", "-pix_fmt",
                                "yuv420p", "-c:a", "aac", "-b:a", "64k", platform::path_to_utf8(src)},
                               &err))
      << err;
  const media::Tools tools{test::ffmpeg_exe(), test::ffprobe_exe()};
  const fs::path canonical = fs::canonical(src);
  auto probed = media::probe_media(tools, canonical, fs::file_size(canonical));
  ASSERT_TRUE(probed.ok()) << probed.error();
  const media::MediaInfo item = *probed;
  SegmentList list;  // one segment, 0 to the end of the video

  auto parsed = youtube::parse_google_client_json(R"({"installed":{"client_id":")" + kClientId +
                                                  R"(","client_secret":")" + kClientSecret + R"("}})");
  ASSERT_TRUE(parsed.ok());
  auto client = std::make_shared<const youtube::GoogleClient>(*parsed);
  auto channel = sign_in(client);
  ASSERT_TRUE(channel) << "sign-in failed";

  YouTubeState y;
  y.client = client;
  y.channel = ConnectedChannel{channel->id, channel->title, std::nullopt, nullptr};
  exporting::ExportQueue q = exporting::new_export_queue(Repaint());
  test::AutoDoubles d;
  AutoContext ctx = d.context();
  ctx.spawn_upload = {};  // the real upload task
  // The system clipboard where the test has a display; otherwise the stand-in.
  const bool real_clipboard = SDL_Init(SDL_INIT_VIDEO) == 0;
  if (real_clipboard) ctx.copy_text = app::copy_to_clipboard;

  AutoScenario a;
  start_auto_scenario(a, y, &item, &list, tools, q);
  ASSERT_TRUE(std::holds_alternative<AutoExporting>(a.phase)) << a.message.value_or("");
  ASSERT_TRUE(run_frames(a, ctx, q, y)) << "the scenario did not end";
  EXPECT_FALSE(a.message) << *a.message;
  // A full run ends at step 4. The link must also reach the clipboard, and the shell must be
  // handed the report form.
  EXPECT_EQ(a.step, 4u);
  EXPECT_EQ(a.link, kLink);
  EXPECT_EQ(a.actual_privacy, youtube::Privacy::Unlisted);
  if (real_clipboard) {
    char* text = SDL_GetClipboardText();
    EXPECT_EQ(std::string(text ? text : ""), kLink);
    SDL_free(text);
  } else {
    EXPECT_EQ(d.clipboard.copied, std::vector<std::string>{kLink});
  }
  EXPECT_EQ(d.shell.links, std::vector<std::string>{"https://forum.velko.app/user/report?action=create"});

  // The exported file sits next to the video and is what the provider received.
  ASSERT_EQ(q.jobs.size(), 1u);
  const auto* done = q.jobs[0].status.get<exporting::JobStatus::Done>();
  ASSERT_TRUE(done);
  const fs::path exported = done->path;
  EXPECT_EQ(exported.parent_path(), canonical.parent_path());
  auto info = media::probe_media(tools, exported, fs::file_size(exported));
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->video_codec, "h264");
  const std::string bytes = read_all(exported);
  auto s = state();
  // The provider lists exactly one upload. Its title is the source file's stem, and its size and
  // hash match the exported file byte for byte.
  ASSERT_EQ(s["uploads"].size(), 1u);
  const auto& got = s["uploads"].begin().value();
  EXPECT_EQ(got["title"], "Мой клип");
  EXPECT_EQ(got["size"], bytes.size());
  EXPECT_EQ(got["sha256"], hex_sha256(bytes));
  ASSERT_EQ(y.uploaded.size(), 1u);
  EXPECT_EQ(y.uploaded[0].file, exported);

  // Once more, stopped while the upload waits out a refused chunk.
  ASSERT_TRUE(control("/_test/faults", R"(["503"])").ok());
  {
    // Armed under the mutex that sleep() reads the flag under, so the 503 the provider now returns
    // holds the upload worker in the gate.
    std::lock_guard lk(gate->m);
    gate->armed = true;
  }
  d.shell.links.clear();
  d.clipboard.copied.clear();
  // The same scenario starts again over the same queue, so the queue will hold two jobs.
  start_auto_scenario(a, y, &item, &list, tools, q);
  ASSERT_TRUE(std::holds_alternative<AutoExporting>(a.phase)) << a.message.value_or("");
  bool stopped = false;
  const bool ended = run_frames(a, ctx, q, y, [&] {
    // Stop is pressed only once the worker sits in its retry pause, so it lands mid-upload
    // whatever the machine's speed. The gate is released right after.
    if (!stopped && gate->is_paused()) {
      ASSERT_TRUE(std::holds_alternative<AutoUploading>(a.phase));
      stop_auto_scenario(a, q);
      stopped = true;
      gate->release();
    }
  });
  // Released again in case the pause was never reached, so no worker stays blocked for the full 60
  // s.
  gate->release();
  ASSERT_TRUE(ended) << "the scenario did not end";
  EXPECT_TRUE(stopped);
  // A stopped run ends at step 1 with the stop message and no link. The second export stays on
  // disk under a new path beside the first.
  EXPECT_EQ(a.step, 1u);
  EXPECT_EQ(a.message, "Загрузка остановлена. Если файл уже отправлен, проверьте YouTube Studio.");
  EXPECT_FALSE(a.link);
  ASSERT_EQ(q.jobs.size(), 2u);
  const auto* second = q.jobs[1].status.get<exporting::JobStatus::Done>();
  ASSERT_TRUE(second);
  EXPECT_TRUE(fs::exists(second->path)) << "the exported file stays";
  EXPECT_NE(second->path, exported);
  EXPECT_TRUE(fs::exists(exported));
  s = state();
  // The provider still counts only the first upload and records no violations from the abandoned
  // one.
  EXPECT_EQ(s["uploads"].size(), 1u) << "the partial upload was abandoned";
  EXPECT_TRUE(s["violations"].empty()) << s["violations"].dump();
  EXPECT_EQ(y.uploaded.size(), 1u);
  EXPECT_TRUE(y.channel);
  EXPECT_TRUE(d.shell.links.empty());
  if (!real_clipboard) {
    EXPECT_TRUE(d.clipboard.copied.empty());
  } else {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // Removes the refresh token that sign_in stored, so the credential store keeps nothing from this
  // test.
  EXPECT_TRUE(youtube::delete_refresh_token(youtube::credential_target(*client)).ok());
}

}  // namespace
}  // namespace velko::ui
