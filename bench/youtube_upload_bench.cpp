// Uploads one file to the fake provider through the resumable upload and
// prints the time taken and the memory it needed above idle.
//   velko_youtube_upload_bench CA_PEM FILE
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "youtube/upload.hpp"

namespace yt = velko::youtube;

namespace {
// Finds the line of /proc/self/status that starts with the key and parses the number after it;
// std::stol skips the padding and stops before " kB". Gives -1 when no line matches.
long status_kib(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CA_PEM FILE\n", argv[0]);
    return 2;
  }
  yt::ServiceHosts hosts{{"localhost", "localhost", "localhost"}, {"localhost", "localhost", "localhost"}, "localhost",
                         "www.youtube.com"};
  // The transport trusts the CA file given as the first argument, and waits between attempts
  // really sleep.
  yt::ScopedNetwork net(yt::Network{hosts, yt::make_https_transport(argv[1]),
                                    [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }});
  auto url = yt::parse_url("https://localhost/_test/token");
  // The token comes from the fake provider's test endpoint, before any memory is measured.
  auto tok = yt::send_request("POST", *url, "localhost", {}, {});
  if (!tok || tok->status != 200) {
    std::fprintf(stderr, "no token from the fake provider\n");
    return 1;
  }
  std::string token = nlohmann::json::parse(tok->body)["access_token"];
  // Idle is taken after the token request, so the transport's own memory is not counted against
  // the upload.
  long idle = status_kib("VmRSS:");
  yt::VideoMetadata meta;
  meta.title = "bench";
  yt::CancelFlag cancel{false};
  auto t0 = std::chrono::steady_clock::now();
  auto r = yt::upload_video(token, argv[2], meta, [](std::uint64_t, std::uint64_t) {}, cancel);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "upload failed: %s\n", r.error().c_str());
    return 1;
  }
  // VmHWM is the peak resident size over the whole process, so peak minus idle is what the upload
  // added.
  long peak = status_kib("VmHWM:");
  std::printf("seconds %.3f idle_kib %ld peak_kib %ld above_idle_kib %ld\n", secs, idle, peak, peak - idle);
  return 0;
}
