/*
 * Checks the resumable YouTube upload piece by piece: metadata validation and trimming, the
 * session JSON, API error reasons, the reply confirming an upload and Retry-After parsing, each as
 * a table of inputs and expected texts. The Upload fixture runs upload_video against Server, an
 * in-memory endpoint behind FakeNet that answers every POST with the session reply, logs each
 * PUT's Content-Range and the pause total at its arrival, and lets a deque of scripted steps
 * replace the next answers. Pauses are counted by FakeNet, not slept. A fuzz test drives
 * put_upload_chunk with mutated headers while counting allocations.
 */
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <random>

#include "support/alloc_count.hpp"
#include "common/text.hpp"
#include "fake_net.hpp"
#include "support/support.hpp"
#include "youtube/upload.hpp"

namespace velko::youtube {
namespace {

using namespace std::string_literals;

// The fixed messages for an upload that could not be confirmed, a session the service dropped, and
// a stop by the user.
const char* kUnconfirmed = "Не удалось подтвердить загрузку. Проверьте YouTube Studio перед повтором.";
const char* kSessionGone = "Сеанс загрузки истёк или отклонён. Проверьте YouTube Studio перед повтором.";
const char* kStopped = "Загрузка остановлена. Если файл уже отправлен, проверьте YouTube Studio.";

TEST(Metadata, ValidationTable) {
  // Empty string when validation passes, otherwise the error text.
  auto v = [](std::string title, std::string description = "") {
    VideoMetadata m;
    m.title = std::move(title);
    m.description = std::move(description);
    Status s = validate_video_metadata(m);
    return s ? std::string() : s.error();
  };
  // Each ж and я is two bytes in UTF-8, so these strings tell character limits from byte limits.
  std::string cyr100, cyr2500;
  for (int i = 0; i < 100; ++i) cyr100 += "ж";
  for (int i = 0; i < 2500; ++i) cyr2500 += "ж";
  const std::string title_msg = "Введите название длиной до 100 символов.";
  const std::string desc_msg = "Описание должно занимать не более 5000 байт UTF-8.";
  const std::string angle_msg = "Название и описание не могут содержать < или >.";
  // The title limit counts characters: 100 two-byte characters (200 bytes) pass, 101 fail.
  EXPECT_EQ(v(cyr100), "");
  EXPECT_EQ(v(cyr100 + "ж"), title_msg);
  // Length is counted before trimming: 99 letters and two spaces make 101 characters. A title of
  // spaces only, or none, fails too.
  EXPECT_EQ(v(std::string(99, 'a') + "  "), title_msg);
  EXPECT_EQ(v("   "), title_msg);
  EXPECT_EQ(v(""), title_msg);
  // The description limit counts bytes: 2500 two-byte characters are exactly 5000 bytes, and one
  // byte more fails.
  EXPECT_EQ(v("t", cyr2500), "");
  EXPECT_EQ(v("t", cyr2500 + "a"), desc_msg);
  // Length is checked before angle brackets: the oversized description is reported although the
  // title holds <.
  EXPECT_EQ(v("a<b", std::string(6000, 'x')), desc_msg);
  EXPECT_EQ(v("a<b"), angle_msg);
  EXPECT_EQ(v("a", "x>y"), angle_msg);
  EXPECT_EQ(v("a", "line\nbreak"), "");
}

TEST(Metadata, Sanitising) {
  // Brackets are dropped before the cut: a<b>c becomes abc, and a limit of 2 keeps ab.
  EXPECT_EQ(sanitize_metadata_text("a<b>c", 2), "ab");
  std::string cyr150, cyr100;
  for (int i = 0; i < 150; ++i) cyr150 += "я";
  for (int i = 0; i < 100; ++i) cyr100 += "я";
  // The limit counts characters, so 150 я cut to 100 keep 200 bytes and end on a character
  // boundary.
  EXPECT_EQ(sanitize_metadata_text(cyr150, 100), cyr100);
  // The tab, the \xC2\x85 sequence and the trailing \x7F are removed, leaving abc.
  EXPECT_EQ(sanitize_metadata_text("a\tb\xC2\x85" "c\x7F", 100), "abc");
  // A zero limit, or text made only of brackets, gives an empty string.
  EXPECT_EQ(sanitize_metadata_text("abc", 0), "");
  EXPECT_EQ(sanitize_metadata_text("<<<>>>", 5), "");
}

TEST(Metadata, SessionBodyIsCompactWithSortedKeys) {
  VideoMetadata m;
  // Keys come out sorted at each level with no whitespace; the title is trimmed, and defaults give
  // an empty description, unlisted privacy and false for made-for-kids.
  m.title = "  Клип ";
  EXPECT_EQ(upload_session_body(m),
            R"({"snippet":{"description":"","title":"Клип"},"status":{"privacyStatus":"unlisted","selfDeclaredMadeForKids":false}})");
  // The quote, backslash and newline must be escaped in the JSON.
  m.description = "a\"b\\c\nd";
  m.privacy = Privacy::Private;
  m.made_for_kids = true;
  EXPECT_EQ(upload_session_body(m),
            R"({"snippet":{"description":"a\"b\\c\nd","title":"Клип"},"status":{"privacyStatus":"private","selfDeclaredMadeForKids":true}})");
}

TEST(ApiError, ReasonTable) {
  // A reply with the given status (403 unless stated); an unmapped case falls back to the prologue
  // followed by the HTTP status.
  auto msg = [](std::string body, std::uint16_t status = 403) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return api_error_message("Пролог.", r);
  };
  // Wraps a reason in the error.errors[0].reason shape the mapping reads.
  auto reason = [](const char* r) { return std::string(R"({"error":{"errors":[{"reason":")") + r + R"("}]}})"; };
  EXPECT_EQ(msg(reason("quotaExceeded")), "Достигнут лимит загрузок YouTube или квота проекта Google Cloud.");
  EXPECT_EQ(msg(reason("dailyLimitExceeded")), "Достигнут лимит загрузок YouTube или квота проекта Google Cloud.");
  EXPECT_EQ(msg(reason("uploadLimitExceeded")), "Достигнут лимит загрузок YouTube или квота проекта Google Cloud.");
  EXPECT_EQ(msg(reason("accessNotConfigured")), "Включите YouTube Data API v3 в проекте Velko в Google Cloud.");
  EXPECT_EQ(msg(reason("serviceDisabled")), "Включите YouTube Data API v3 в проекте Velko в Google Cloud.");
  EXPECT_EQ(msg(reason("channelNotFound")), "Для выбранного аккаунта нужен канал YouTube.");
  EXPECT_EQ(msg(reason("youtubeSignupRequired")), "Для выбранного аккаунта нужен канал YouTube.");
  // Matching is case-sensitive.
  EXPECT_EQ(msg(reason("QuotaExceeded")), "Пролог. HTTP 403.");
  EXPECT_EQ(msg(reason("forbidden"), 401), "Пролог. HTTP 401.");
  // A non-string reason, an empty errors array or a string error all fall back.
  EXPECT_EQ(msg(R"({"error":{"errors":[{"reason":5}]}})"), "Пролог. HTTP 403.");
  EXPECT_EQ(msg(R"({"error":{"errors":[]}})"), "Пролог. HTTP 403.");
  EXPECT_EQ(msg(R"({"error":"x"})"), "Пролог. HTTP 403.");
  // Only the first error's reason counts; "0" names the first item of an
  // array or the member "0" of an object, nothing else.
  EXPECT_EQ(msg(R"({"error":{"errors":[{"reason":"quotaExceeded"},{"reason":"x"}]}})"),
            "Достигнут лимит загрузок YouTube или квота проекта Google Cloud.");
  EXPECT_EQ(msg(R"({"error":{"errors":[{"reason":"x"},{"reason":"quotaExceeded"}]}})"), "Пролог. HTTP 403.");
  EXPECT_EQ(msg(R"({"error":{"errors":{"0":{"reason":"serviceDisabled"}}}})"),
            "Включите YouTube Data API v3 в проекте Velko в Google Cloud.");
  EXPECT_EQ(msg(R"({"error":{"errors":{"1":{"reason":"serviceDisabled"}}}})"), "Пролог. HTTP 403.");
  // The reason must sit in an object under error.errors: a nested array, an error that is an
  // array, a top-level array and errors without error all fall back.
  EXPECT_EQ(msg(R"({"error":{"errors":[["quotaExceeded"]]}})"), "Пролог. HTTP 403.");
  EXPECT_EQ(msg(R"({"error":[{"errors":[{"reason":"quotaExceeded"}]}]})"), "Пролог. HTTP 403.");
  EXPECT_EQ(msg(R"([{"error":{"errors":[{"reason":"quotaExceeded"}]}}])"), "Пролог. HTTP 403.");
  EXPECT_EQ(msg(R"({"errors":[{"reason":"quotaExceeded"}]})"), "Пролог. HTTP 403.");
  // A reason key given twice makes the body unusable, though the first value would map.
  EXPECT_EQ(msg(R"({"error":{"errors":[{"reason":"quotaExceeded","reason":"x"}]}})"), "Пролог. HTTP 403.");
  EXPECT_EQ(msg("<html>"), "Пролог. HTTP 403.");
  EXPECT_EQ(msg(""), "Пролог. HTTP 403.");
}

TEST(Finish, ReplyTable) {
  auto f = [](std::string body) { return finish_upload(body); };
  // A fake network is kept in scope for the test; the link below is built on watch.test, and any
  // request would be answered 500.
  test::FakeNet net([](const test::Request&) { return Result<HttpResponse>(test::reply(500)); });
  auto ok = f(R"({"id":"abcDEF-_123","status":{"privacyStatus":"public"}})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->link, "https://watch.test/watch?v=abcDEF-_123");
  EXPECT_EQ(ok->privacy, Privacy::Public);
  // privacyStatus maps case-sensitively; Private, a missing status and a null status leave privacy
  // empty while the upload still counts as confirmed.
  EXPECT_EQ(f(R"({"id":"abcDEF-_123","status":{"privacyStatus":"unlisted"}})")->privacy, Privacy::Unlisted);
  EXPECT_EQ(f(R"({"id":"abcDEF-_123","status":{"privacyStatus":"private"}})")->privacy, Privacy::Private);
  EXPECT_EQ(f(R"({"id":"abcDEF-_123","status":{"privacyStatus":"Private"}})")->privacy, std::nullopt);
  EXPECT_EQ(f(R"({"id":"abcDEF-_123"})")->privacy, std::nullopt);
  EXPECT_EQ(f(R"({"id":"abcDEF-_123","status":null})")->privacy, std::nullopt);
  // An array whose first item is the id and whose second holds the privacy value is accepted too.
  EXPECT_EQ(f(R"(["abcDEF-_123",["public"]])")->privacy, Privacy::Public);
  // An 11-character id of letters, digits, - and _ passes; 10 or 12 characters, or a /, fail.
  EXPECT_EQ(f(R"({"id":"abcDEF-_12"})").error(), kUnconfirmed);
  EXPECT_EQ(f(R"({"id":"abcDEF-_1234"})").error(), kUnconfirmed);
  EXPECT_EQ(f(R"({"id":"abcDEF/_123"})").error(), kUnconfirmed);
  // A missing id, a duplicated id key, a non-string privacy value or bytes after the JSON leave
  // the upload unconfirmed.
  EXPECT_EQ(f(R"({"kind":"video"})").error(), kUnconfirmed);
  EXPECT_EQ(f(R"({"id":"abcDEF-_123","id":"abcDEF-_123"})").error(), kUnconfirmed);
  EXPECT_EQ(f(R"({"id":"abcDEF-_123","status":{"privacyStatus":1}})").error(), kUnconfirmed);
  EXPECT_EQ(f(R"({"id":"abcDEF-_123"}x)").error(), kUnconfirmed);
}

TEST(RetryAfter, Forms) {
  EXPECT_EQ(retry_after_ms(std::nullopt), 0u);
  // Whole seconds only: " 3 " gives 3 × 1000 = 3000 ms, spaces and a leading + are accepted, and
  // absent, empty, negative, fractional or date forms give 0.
  EXPECT_EQ(retry_after_ms(" 3 "), 3000u);
  EXPECT_EQ(retry_after_ms("+7"), 7000u);
  EXPECT_EQ(retry_after_ms(""), 0u);
  EXPECT_EQ(retry_after_ms("-1"), 0u);
  EXPECT_EQ(retry_after_ms("1.5"), 0u);
  EXPECT_EQ(retry_after_ms("Wed, 21 Oct 2015 07:28:00 GMT"), 0u);
  // The product saturates: UINT64_MAX seconds give UINT64_MAX ms, while one more does not parse
  // and gives 0.
  EXPECT_EQ(retry_after_ms("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(retry_after_ms("18446744073709551616"), 0u);
}

// A resumable-upload endpoint in memory: it keeps what arrives and answers as
// the service does, unless the test scripted another answer for a request.
struct Server {
  // Total file size, set by file_of; the upload is complete once received reaches it.
  std::uint64_t size = 0;
  // Bytes stored contiguously from offset 0; only a chunk starting exactly here extends it.
  std::uint64_t received = 0;
  std::string video_reply = R"({"id":"abcDEF-_123","status":{"privacyStatus":"unlisted"}})";
  // Each step sees the next PUT and returns its answer, or nothing to let the default handling
  // run.
  std::deque<std::function<std::optional<Result<HttpResponse>>(const test::Request&)>> script;
  std::vector<std::string> ranges;          // Content-Range of every PUT
  std::vector<std::uint64_t> slept_before;  // the pause total when each PUT arrived
  // Returns the pause total so far; after a plain Server{} reset it is empty and slept_before gets
  // zeros.
  std::function<std::uint64_t()> clock;
  // The session POST's reply: 200 with the session URL the PUTs must target.
  HttpResponse session = [] {
    HttpResponse r = test::reply(200);
    r.location = "https://upload.test/upload/youtube/v3/videos?uploadType=resumable&upload_id=xyz";
    return r;
  }();

  Result<HttpResponse> operator()(const test::Request& r) {
    if (r.method == "POST") return session;
    ranges.push_back(r.header("Content-Range"));
    slept_before.push_back(clock ? clock() : 0);
    if (!script.empty()) {
      auto step = std::move(script.front());
      script.pop_front();
      if (auto answer = step(r)) return *answer;
    }
    std::string cr = r.header("Content-Range");
    if (!cr.starts_with("bytes */")) {
      std::uint64_t first = std::stoull(cr.substr(6));
      if (first == received) received += r.body.size();
    }
    // With received 0 and a 100-byte file, a PUT of bytes 0-99 makes received 100 and returns the
    // finished video; short of size, a 308 reports the stored range, or no Range when nothing is
    // stored.
    if (received >= size) return test::reply(200, video_reply);
    HttpResponse h = test::reply(308);
    if (received > 0) h.range = "bytes=0-" + std::to_string(received - 1);
    return h;
  }
};

// Each run uploads with token at, collects (sent, total) progress pairs and shares cancel with the
// test.
struct Upload : ::testing::Test {
  velko::test::TempDir dir;
  Server server;
  std::shared_ptr<test::FakeNet> net;
  CancelFlag cancel{false};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  VideoMetadata meta = [] {
    VideoMetadata m;
    m.title = "Клип";
    return m;
  }();

  void SetUp() override {
    // net exists before clock reads it; a test that replaces server with Server{} must set clock
    // again.
    net = std::make_shared<test::FakeNet>([this](const test::Request& r) { return server(r); });
    server.clock = [this] { return net->slept(); };
  }
  std::filesystem::path file_of(std::uint64_t size) {
    // Writes size bytes of v to the same path each time, in 64 KiB blocks, and sets server.size,
    // so it must follow any reset of server.
    auto p = dir / "video.mp4";
    std::ofstream f(p, std::ios::binary);
    std::string block(65536, 'v');
    for (std::uint64_t left = size; left > 0;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      f.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    server.size = size;
    return p;
  }
  Result<UploadedVideo> run(const std::filesystem::path& p) {
    return upload_video("at", p, meta, [this](std::uint64_t s, std::uint64_t t) { progress.emplace_back(s, t); },
                        cancel);
  }
  // The pauses taken before each PUT after the first.
  std::vector<std::uint64_t> pauses() const {
    // Differences of consecutive totals: totals 0, 500, 1500 give 500 and 1000.
    std::vector<std::uint64_t> out;
    for (std::size_t i = 1; i < server.slept_before.size(); ++i)
      out.push_back(server.slept_before[i] - server.slept_before[i - 1]);
    return out;
  }
  static std::function<std::optional<Result<HttpResponse>>(const test::Request&)> answer(HttpResponse h) {
    // A step that answers with the given reply whatever the request.
    return [h](const test::Request&) { return std::optional<Result<HttpResponse>>(h); };
  }
  static HttpResponse with_retry(std::uint16_t s, std::optional<std::string> ra) {
    HttpResponse h = test::reply(s);
    h.retry_after = std::move(ra);
    return h;
  }
};

// One chunk: a file of exactly this size goes in one PUT, and one byte more needs a second.
constexpr std::uint64_t MiB8 = 8388608;

TEST_F(Upload, ChunkBoundaries) {
  auto r = run(file_of(MiB8));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(server.ranges, (std::vector<std::string>{"bytes 0-8388607/8388608"}));
  EXPECT_EQ(r->link, "https://watch.test/watch?v=abcDEF-_123");
  EXPECT_EQ(r->privacy, Privacy::Unlisted);
  // Progress is reported before the first chunk (0) and after each acknowledged one.
  EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, MiB8}, {MiB8, MiB8}}));

  server = Server{};
  server.clock = [this] { return net->slept(); };
  progress.clear();
  ASSERT_TRUE(run(file_of(MiB8 + 1)).ok());
  // The second chunk is the single last byte.
  EXPECT_EQ(server.ranges, (std::vector<std::string>{"bytes 0-8388607/8388609", "bytes 8388608-8388608/8388609"}));
  EXPECT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[1], (std::pair<std::uint64_t, std::uint64_t>{MiB8, MiB8 + 1}));
}

TEST_F(Upload, SessionRequestAndChunkHeaders) {
  // false adds notifySubscribers=false to the session URL; true leaves the parameter out.
  meta.notify_subscribers = false;
  ASSERT_TRUE(run(file_of(10)).ok());
  auto log = net->transport->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].url,
            "https://upload.test/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status&notifySubscribers=false");
  // Headers are compared in order; X-Upload-Content-Length announces the file size.
  EXPECT_EQ(log[0].headers, (HeaderPairs{{"Authorization", "Bearer at"},
                                         {"Content-Type", "application/json; charset=UTF-8"},
                                         {"X-Upload-Content-Type", "application/octet-stream"},
                                         {"X-Upload-Content-Length", "10"}}));
  EXPECT_EQ(log[1].method, "PUT");
  EXPECT_EQ(log[1].url, "https://upload.test/upload/youtube/v3/videos?uploadType=resumable&upload_id=xyz");
  EXPECT_EQ(log[1].headers, (HeaderPairs{{"Authorization", "Bearer at"},
                                         {"Content-Length", "10"},
                                         {"Content-Range", "bytes 0-9/10"},
                                         {"Content-Type", "application/octet-stream"}}));
  EXPECT_EQ(log[1].body, "vvvvvvvvvv");
  meta.notify_subscribers = true;
  ASSERT_TRUE(run(file_of(10)).ok());
  // Entry 2 is the second run's session POST, after the first run's POST and PUT.
  EXPECT_TRUE(net->transport->log()[2].url.ends_with("part=snippet,status"));
}

TEST_F(Upload, ShortAcknowledgementContinuesFromTheServicesOffset) {
  // Only the first MiB is acknowledged; received is set to match, so the default handling accepts
  // the resend starting at 1048576.
  server.script.push_back([this](const test::Request&) {
    server.received = 1048576;
    HttpResponse h = test::reply(308);
    h.range = "bytes=0-1048575";
    return std::optional<Result<HttpResponse>>(h);
  });
  ASSERT_TRUE(run(file_of(MiB8)).ok());
  // The client resumes from the offset in Range, not from what it sent, and without pausing.
  EXPECT_EQ(server.ranges, (std::vector<std::string>{"bytes 0-8388607/8388608", "bytes 1048576-8388607/8388608"}));
  EXPECT_EQ(progress[1], (std::pair<std::uint64_t, std::uint64_t>{1048576, MiB8}));
  EXPECT_TRUE(net->sleeps.empty());
}

TEST_F(Upload, MissingRangeAtStartResendsAtOnceButLaterIsFatal) {
  // A 308 without Range on the first chunk means nothing was stored, so the same bytes are resent
  // at once.
  server.script.push_back(answer(test::reply(308)));
  ASSERT_TRUE(run(file_of(100)).ok());
  EXPECT_EQ(server.ranges, (std::vector<std::string>{"bytes 0-99/100", "bytes 0-99/100"}));
  EXPECT_TRUE(net->sleeps.empty());

  server = Server{};
  server.clock = [this] { return net->slept(); };
  // Trace: the first chunk gets 500, a status request learns 1000 bytes are stored, and the PUT
  // from 1000 gets a 308 without Range, which ends the upload unconfirmed.
  server.script.push_back(answer(test::reply(500)));
  server.script.push_back([this](const test::Request&) {
    server.received = 1000;
    HttpResponse h = test::reply(308);
    h.range = "bytes=0-999";
    return std::optional<Result<HttpResponse>>(h);
  });
  server.script.push_back(answer(test::reply(308)));
  EXPECT_EQ(run(file_of(MiB8)).error(), kUnconfirmed);
}

TEST_F(Upload, BadRangesAreFatal) {
  // In turn: a non-numeric end, a start other than 0, no end, a negative end, another unit, an end
  // at UINT64_MAX whose next offset would not fit, and an end past the 100-byte file.
  for (std::string range : {"bytes=0-abc", "bytes=1-5", "bytes=0-", "bytes=0--1", "items=0-5",
                            "bytes=0-18446744073709551615", "bytes=0-200"}) {
    server = Server{};
    server.clock = [this] { return net->slept(); };
    HttpResponse h = test::reply(308);
    h.range = range;
    server.script.push_back(answer(h));
    EXPECT_EQ(run(file_of(100)).error(), kUnconfirmed) << range;
  }
  // An offset that moves backwards.
  server = Server{};
  server.clock = [this] { return net->slept(); };
  // A status request reports 4096 bytes stored; the next reply claims only 0-99, an offset that
  // moves backwards.
  server.script.push_back(answer(test::reply(500)));
  server.script.push_back([this](const test::Request&) {
    server.received = 4096;
    HttpResponse h = test::reply(308);
    h.range = "bytes=0-4095";
    return std::optional<Result<HttpResponse>>(h);
  });
  HttpResponse back = test::reply(308);
  back.range = "bytes=0-99";
  server.script.push_back(answer(back));
  EXPECT_EQ(run(file_of(MiB8 + 5)).error(), kUnconfirmed);
}

TEST_F(Upload, ServerErrorsBackOffThenGiveUp) {
  // Six 500s: the first chunk and five status requests. The pauses double from 500 ms (500 + 1000
  // + 2000 + 4000 + 8000), and after the sixth failure the upload gives up.
  for (int i = 0; i < 6; ++i) server.script.push_back(answer(test::reply(500)));
  EXPECT_EQ(run(file_of(100)).error(), kUnconfirmed);
  EXPECT_EQ(pauses(), (std::vector<std::uint64_t>{500, 1000, 2000, 4000, 8000}));
  EXPECT_EQ(net->slept(), 23500u);
  // Every slice is at most 50 ms, so a stop can end a pause quickly.
  for (auto s : net->sleeps) EXPECT_LE(s, 50u);
  // Every request after a failure is a status request.
  for (std::size_t i = 1; i < server.ranges.size(); ++i) EXPECT_EQ(server.ranges[i], "bytes */100");
}

TEST_F(Upload, RetryAfterLengthensThePauseUpToTheCap) {
  // Retry-After only lengthens a pause, up to 8000 ms. Trace: 3 s beats the 500 ms step, giving
  // 3000; 30 s is capped at 8000; a date parses to 0, so the 2000 ms step stands; the next status
  // request finds nothing stored and the data is resent at once, hence the final 0.
  server.script.push_back(answer(with_retry(503, "3")));
  server.script.push_back(answer(with_retry(429, "30")));
  server.script.push_back(answer(with_retry(503, "Wed, 21 Oct 2015 07:28:00 GMT")));
  auto r = run(file_of(100));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(pauses(), (std::vector<std::uint64_t>{3000, 8000, 2000, 0}));
  EXPECT_EQ(server.ranges[1], "bytes */100");
}

TEST_F(Upload, TransportFailureIsRetriedWithStatusRequest) {
  // A transport error is retried: a status request finds nothing stored, so the chunk is sent
  // again.
  server.script.push_back([](const test::Request&) {
    return std::optional<Result<HttpResponse>>(Result<HttpResponse>(fail("WinHttpReceiveResponse. dropped")));
  });
  auto r = run(file_of(100));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(server.ranges, (std::vector<std::string>{"bytes 0-99/100", "bytes */100", "bytes 0-99/100"}));
}

TEST_F(Upload, GoneSessionEndsWithoutStatusRequest) {
  // 404 and 410 mean the session is gone: the upload ends after the one PUT without asking for
  // status.
  for (std::uint16_t s : {404, 410}) {
    server = Server{};
    server.clock = [this] { return net->slept(); };
    server.script.push_back(answer(test::reply(s)));
    EXPECT_EQ(run(file_of(100)).error(), kSessionGone);
    EXPECT_EQ(server.ranges.size(), 1u);
  }
  server = Server{};
  server.clock = [this] { return net->slept(); };
  server.script.push_back(answer(test::reply(400, R"({"error":{"errors":[{"reason":"quotaExceeded"}]}})")));
  EXPECT_EQ(run(file_of(100)).error(), "Достигнут лимит загрузок YouTube или квота проекта Google Cloud.");
  // The earlier step was used up; a 403 without a known reason gives the transfer prologue and the
  // status.
  server.script.push_back(answer(test::reply(403, "nope")));
  EXPECT_EQ(run(file_of(100)).error(), "YouTube отклонил передачу. HTTP 403.");
}

TEST_F(Upload, CancelDuringAPauseOrAChunk) {
  // Each 50 ms slice of the 503's pause calls on_sleep; cancel set on the third ends the upload
  // after 150 ms with no further PUT.
  server.script.push_back(answer(test::reply(503)));
  int slices = 0;
  net->on_sleep = [&] {
    if (++slices == 3) cancel = true;
  };
  EXPECT_EQ(run(file_of(100)).error(), kStopped);
  EXPECT_EQ(net->slept(), 150u);
  EXPECT_EQ(server.ranges.size(), 1u);

  cancel = false;
  net->on_sleep = nullptr;
  server = Server{};
  server.clock = [this] { return net->slept(); };
  // The step sets cancel and returns nothing, so the server stores the first 8 MiB normally; the
  // upload then stops instead of sending the last byte.
  server.script.push_back([this](const test::Request&) {
    cancel = true;  // the user stops while the chunk is on its way
    return std::optional<Result<HttpResponse>>();
  });
  EXPECT_EQ(run(file_of(MiB8 + 1)).error(), kStopped);
  EXPECT_EQ(server.ranges.size(), 1u);

  // Set before the file is opened: no request at all.
  std::size_t before = net->transport->log().size();
  // cancel is still true from the step above.
  EXPECT_EQ(run(file_of(100)).error(), kStopped);
  EXPECT_EQ(net->transport->log().size(), before);
}

TEST_F(Upload, SessionLocationIsCheckedBeforeAnyChunk) {
  // Session replies to refuse: no location, no or empty upload_id, a trailing slash in the path,
  // another host, http, an explicit port, and statuses other than 200.
  struct Case {
    std::optional<std::string> location;
    std::uint16_t status;
    const char* message;
  };
  const Case cases[] = {
      {std::nullopt, 200, kSessionGone},
      {"https://upload.test/upload/youtube/v3/videos?uploadType=resumable", 200, kSessionGone},
      {"https://upload.test/upload/youtube/v3/videos?upload_id=", 200, kSessionGone},
      {"https://upload.test/upload/youtube/v3/videos/?upload_id=x", 200, kSessionGone},
      {"https://oauth2.test/upload/youtube/v3/videos?upload_id=x", 200, kSessionGone},
      {"https://evil.test/upload/youtube/v3/videos?upload_id=x", 200, kSessionGone},
      {"http://upload.test/upload/youtube/v3/videos?upload_id=x", 200, kSessionGone},
      {"https://upload.test:8443/upload/youtube/v3/videos?upload_id=x", 200, kSessionGone},
      {"https://upload.test/upload/youtube/v3/videos?upload_id=x", 201, "Не удалось начать загрузку на YouTube. HTTP 201."},
      {"https://upload.test/upload/youtube/v3/videos?upload_id=x", 302, "Не удалось начать загрузку на YouTube. HTTP 302."},
  };
  for (const auto& c : cases) {
    server = Server{};
    server.session.location = c.location;
    server.session.status = c.status;
    EXPECT_EQ(run(file_of(100)).error(), c.message) << c.location.value_or("none");
    // A refused session never sends a chunk.
    EXPECT_TRUE(server.ranges.empty());
  }
  server = Server{};
  // A session URL on the API host is accepted as well.
  server.session.location = "https://api.test/upload/youtube/v3/videos?upload_id=x";
  EXPECT_TRUE(run(file_of(100)).ok());
  // A failed session POST maps a known reason; otherwise the start prologue and the status are
  // reported.
  server.session = test::reply(403, R"({"error":{"errors":[{"reason":"quotaExceeded"}]}})");
  EXPECT_EQ(run(file_of(100)).error(), "Достигнут лимит загрузок YouTube или квота проекта Google Cloud.");
  server.session = test::reply(403, "<html>");
  EXPECT_EQ(run(file_of(100)).error(), "Не удалось начать загрузку на YouTube. HTTP 403.");
}

TEST_F(Upload, UnusableFilesFailBeforeAnyRequest) {
  const char* msg = "Не удалось открыть готовый видеофайл, или файл пуст.";
  // An empty file, a missing one and a directory give the same message.
  EXPECT_EQ(run(file_of(0)).error(), msg);
  EXPECT_EQ(run(dir / "missing.mp4").error(), msg);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(run(dir / "folder").error(), msg);
  VideoMetadata bad;
  bad.title = " ";
  // Invalid metadata is caught before the network too.
  EXPECT_EQ(upload_video("at", file_of(10), bad, [](auto, auto) {}, cancel).error(),
            "Введите название длиной до 100 символов.");
  EXPECT_TRUE(net->transport->log().empty());
}

// Answers every request with the reply the test put in.
class OneReply final : public Transport {
 public:
  HttpResponse next;
  Result<HttpResponse> send(std::string_view, const Url&, std::string_view, const HeaderPairs&, Bytes) override {
    // Ignores the method, URL, headers and body.
    return next;
  }
};

// Bounded fuzzing with a fixed seed of the two headers a chunk reply is read
// from: Range on a 308 and Retry-After on a 503. The outcome agrees with the
// number the header holds as text::parse_u64 reads it (its own table pins the
// rules down), and the allocations grow with the header's size only.
TEST(ChunkReplyFuzz, RangeAndRetryAfter) {
  auto transport = std::make_shared<OneReply>();
  ScopedNetwork scope(Network{test::test_hosts(), transport, [](std::chrono::milliseconds) {}});
  const std::string url = "https://upload.test/upload/youtube/v3/videos?upload_id=u";
  auto cost_of = [&](velko::test::AllocCount& cost) {
    velko::test::CountAllocations count;
    ChunkOutcome o = put_upload_chunk(url, "Bearer t", "bytes */5", {});
    cost = count.so_far();
    return o;
  };
  // The baseline cost is that of a short valid Range.
  transport->next = test::reply(308);
  transport->next.range = "bytes=0-1";
  velko::test::AllocCount base;
  (void)cost_of(base);

  const std::vector<std::string> seeds = {"bytes=0-1048575", " bytes=0-+7\t", "bytes=0-18446744073709551614",
                                          "bytes=0-18446744073709551615", "3", "+30", "Wed, 21 Oct 2015 07:28:00 GMT",
                                          "-1", "1.5", "99999999999999999999", "\xC2\xA0 12 \xE3\x80\x80"};
  // The NUL byte is appended so the alphabet holds it too.
  const std::string alphabet = "0123456789+- \t=bytes,.\xC2\xA0"s + '\0';
  std::mt19937 rng(5104);
  for (int i = 0; i < 20000; ++i) {
    std::string h = seeds[rng() % seeds.size()];
    // One to three edits per case: replace a byte with one from the alphabet, insert one, erase
    // one to four bytes, insert a run of up to 4999 zeros or spaces, or replace a byte with any
    // value.
    for (int e = 1 + static_cast<int>(rng() % 3); e > 0; --e) {
      // An empty header leaves position 0 as the only place to edit.
      const std::size_t at = h.empty() ? 0 : rng() % h.size();
      switch (rng() % 5) {
        case 0:
          if (!h.empty()) h[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          h.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 2:
          h.erase(at, 1 + rng() % 4);
          break;
        case 3:
          h.insert(at, std::string(rng() % 5000, rng() % 2 ? '0' : ' '));
          break;
        default:
          if (!h.empty()) h[at] = static_cast<char>(rng());
      }
    }
    const std::string_view trimmed = text::trim(h);
    velko::test::AllocCount cost;

    transport->next = test::reply(308);
    transport->next.range = h;
    ChunkOutcome o = cost_of(cost);
    std::optional<std::uint64_t> last;
    // After trimming, bytes=0- followed by a number below UINT64_MAX must give Incomplete at the
    // next byte (bytes=0-1048575 gives 1048576), and anything else Fatal. The end is not compared
    // with the total of 5 in the request's Content-Range.
    if (trimmed.starts_with("bytes=0-")) last = text::parse_u64(trimmed.substr(8));
    if (last && *last < UINT64_MAX) {
      ASSERT_TRUE(std::holds_alternative<chunk::Incomplete>(o)) << testing::PrintToString(h);
      EXPECT_EQ(std::get<chunk::Incomplete>(o).next, *last + 1);
    } else {
      ASSERT_TRUE(std::holds_alternative<chunk::Fatal>(o)) << testing::PrintToString(h);
      EXPECT_EQ(std::get<chunk::Fatal>(o).message, kUnconfirmed);
    }
    // Allocations may exceed the baseline by three calls and by twice the header's size plus 256
    // bytes.
    EXPECT_LE(cost.calls, base.calls + 3);
    EXPECT_LE(cost.bytes, base.bytes + 2 * h.size() + 256);

    // Every fuzzed 503 must come back Retryable, its delay the trimmed header read as seconds
    // times 1000, saturating at UINT64_MAX, or 0 when it does not parse: +30 gives 30000.
    transport->next = test::reply(503);
    transport->next.retry_after = h;
    o = cost_of(cost);
    const std::optional<std::uint64_t> secs = text::parse_u64(trimmed);
    const std::uint64_t want = !secs ? 0 : *secs > UINT64_MAX / 1000 ? UINT64_MAX : *secs * 1000;
    ASSERT_TRUE(std::holds_alternative<chunk::Retryable>(o)) << testing::PrintToString(h);
    EXPECT_EQ(std::get<chunk::Retryable>(o).retry_after_ms, want) << testing::PrintToString(h);
    EXPECT_LE(cost.calls, base.calls + 3);
    EXPECT_LE(cost.bytes, base.bytes + 2 * h.size() + 256);
  }
}

}  // namespace
}  // namespace velko::youtube
