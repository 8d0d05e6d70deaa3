// Reads replies of the largest size a reply may have (1 MiB), made of many
// small objects, with the strict JSON reader, directly and through the two
// callers that read a whole reply body, and prints the median times beside
// the JSON library's own parse of the same text.
//   velko_youtube_json_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "youtube/channel.hpp"
#include "youtube/http.hpp"
#include "youtube/json_reader.hpp"
#include "youtube/upload.hpp"

namespace yt = velko::youtube;

namespace {

// Small objects in an array inside the reply's outer object, up to the body limit.
std::string reply_of_small_objects(const std::string& head, const std::string& item, const std::string& tail,
                                   std::size_t limit = yt::kReplyBodyLimit) {
  std::string s = head;
  bool first = true;
  while (s.size() + item.size() + 1 + tail.size() <= limit) {
    if (!first) s += ',';
    s += item;
    first = false;
  }
  return s + tail;
}

// One object of as many distinct keys as fit: each key is checked against all before it.
std::string object_of_many_keys(std::size_t limit = yt::kReplyBodyLimit) {
  std::string s = "{";
  for (std::size_t i = 0;; ++i) {
    std::string member = "\"k" + std::to_string(i) + "\":0";
    if (s.size() + member.size() + 2 > limit) break;
    if (i) s += ',';
    s += member;
  }
  return s + "}";
}

class FixedReply final : public yt::Transport {
 public:
  FixedReply(std::uint16_t status, std::string body) : status_(status), body_(std::move(body)) {}
  velko::Result<yt::HttpResponse> send(std::string_view, const yt::Url&, std::string_view, const yt::HeaderPairs&,
                                       yt::Bytes) override {
    yt::HttpResponse r;
    r.status = status_;
    r.body = body_;
    return r;
  }

 private:
  std::uint16_t status_;
  std::string body_;
};

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  const std::size_t n = t.size();
  return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
}

// Medians of the wall time and of the processor time (std::clock: the
// process's processor time on Linux, which a loaded machine inflates less).
struct Times {
  double wall_ms;
  double cpu_ms;
};
Times median_ms(int runs, const std::function<void()>& f) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    f();
    cpu.push_back(1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return {median(wall), median(cpu)};
}

void with_reply(std::uint16_t status, const std::string& body, const std::function<void()>& f) {
  yt::ServiceHosts hosts{{"oauth2.test", "api.test", "upload.test"}, {"a.test", "b.test", "c.test"}, "accounts.test",
                         "watch.test"};
  yt::ScopedNetwork net(
      yt::Network{hosts, std::make_shared<FixedReply>(status, body), [](std::chrono::milliseconds) {}});
  f();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string items = reply_of_small_objects(R"({"items":[)", R"({"id":"x"})", "]}");
  const std::string empties = reply_of_small_objects("[", "{}", "]");
  // A quarter of the size: linear reading takes a quarter of the time.
  const std::string quarter = reply_of_small_objects(R"({"items":[)", R"({"id":"x"})", "]}", yt::kReplyBodyLimit / 4);
  const std::string many_keys = object_of_many_keys();
  const std::string errors = reply_of_small_objects(R"({"error":{"errors":[)", R"({"reason":"r"})", "]}}");
  bool ok = true;

  Times direct = median_ms(runs, [&] { ok = yt::json::parse_strict(items).has_value() && ok; });
  // The JSON library's own parser on the same text, with none of the checks: the floor.
  Times bare = median_ms(runs, [&] { ok = !nlohmann::json::parse(items).is_discarded() && ok; });
  Times direct_quarter = median_ms(runs, [&] { ok = yt::json::parse_strict(quarter).has_value() && ok; });
  Times direct_empty = median_ms(runs, [&] { ok = yt::json::parse_strict(empties).has_value() && ok; });
  Times direct_keys = median_ms(runs, [&] { ok = yt::json::parse_strict(many_keys).has_value() && ok; });
  Times channel{}, chunk{};
  with_reply(200, items, [&] { channel = median_ms(runs, [] { (void)yt::fetch_my_channel("token"); }); });
  with_reply(403, errors, [&] {
    chunk = median_ms(runs, [] {
      static const std::string body(16, 'x');
      (void)yt::put_upload_chunk("https://upload.test/upload/youtube/v3/videos?upload_id=u", "Bearer t",
                                 "bytes 0-15/16", yt::as_bytes(body));
    });
  });
  if (!ok) {
    std::fprintf(stderr, "a reply was refused\n");
    return 1;
  }
  std::printf("strict JSON reader, replies of %zu bytes, medians of %d runs (wall, processor):\n", items.size(), runs);
  const std::pair<const char*, Times> rows[] = {{"parse, {\"items\":[{\"id\":\"x\"},...]}", direct},
                                                {"the library's own parse of it", bare},
                                                {"parse, the same at 256 KiB", direct_quarter},
                                                {"parse, [{},{},...]", direct_empty},
                                                {"parse, {\"k0\":0,\"k1\":0,...}", direct_keys},
                                                {"fetch_my_channel, 200", channel},
                                                {"put_upload_chunk, 403", chunk}};
  for (const auto& [what, t] : rows) std::printf("  %-36s %10.2f ms %10.2f ms\n", what, t.wall_ms, t.cpu_ms);
  std::printf("  strict reader / library parse: %.2f (processor time)\n", direct.cpu_ms / bare.cpu_ms);
  return 0;
}
