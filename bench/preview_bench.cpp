// Time from a seek request to the first preview frame on the texture, against a
// bare ffmpeg decode of the same frame to raw RGBA.
//   velko_preview_bench FFMPEG_DIR CLIP [RUNS]        both ways in turn, medians and the ratio
//   velko_preview_bench FFMPEG_DIR CLIP --player MS   one seek through the player, for outside timing
//   velko_preview_bench FFMPEG_DIR CLIP --bare MS     one bare decode, for outside timing
// CLIP is a 1920 × 1080 video at 25 fps lasting at least 10 s.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "media/player.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

using namespace velko;
using Clock = std::chrono::steady_clock;

namespace {

// Wakes the loop the moment a decoder thread asks for a repaint.
struct Wake {
  std::mutex m;
  std::condition_variable cv;
  bool pending = false;
  void notify() {
    {
      std::lock_guard lk(m);
      pending = true;
    }
    cv.notify_one();
  }
  void wait(std::chrono::milliseconds at_most) {
    std::unique_lock lk(m);
    cv.wait_for(lk, at_most, [&] { return pending; });
    pending = false;
  }
};

class CountingTextures : public media::TextureSink {
 public:
  media::TextureHandle create(std::string_view, std::size_t, std::size_t, std::span<const std::uint8_t>) override {
    ++uploads;
    return 1;
  }
  void replace(media::TextureHandle, std::size_t, std::size_t, std::span<const std::uint8_t>) override { ++uploads; }
  void release(media::TextureHandle) override {}
  int uploads = 0;
};

media::MediaInfo clip_info(const std::filesystem::path& clip) {
  media::MediaInfo m;
  m.path = clip;
  m.width = 1920;
  m.height = 1080;
  m.frame_rate = 25.0;
  m.duration_ms = 10000;
  m.video_stream = 0;
  return m;
}

struct PlayerRig {
  explicit PlayerRig(const media::Tools& t) : tools(t) {}
  media::Tools tools;
  // Shared with the decoder threads, which may still ask for a repaint after the rig is gone.
  std::shared_ptr<Wake> wake = std::make_shared<Wake>();
  CountingTextures textures;
  media::SteadyClock clock;
  media::PlayerContext ctx{textures, Repaint([w = wake] { w->notify(); }, [w = wake](auto) { w->notify(); }), clock};
  media::Player player;

  // Seek request to the first frame on the texture, in seconds.
  double seek(std::uint64_t ms) {
    const int before = textures.uploads;
    const auto t0 = Clock::now();
    media::perform_player_action(player, media::PlayerAction::seek_and_pause(ms), ctx);
    while (textures.uploads == before) {
      media::update_player(player, ctx, tools);
      if (player.error) {
        std::fprintf(stderr, "preview failed: %s\n", player.error->c_str());
        std::exit(1);
      }
      if (textures.uploads == before) wake->wait(std::chrono::milliseconds(16));
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
};

double bare(const media::Tools& tools, const std::filesystem::path& clip, std::uint64_t ms) {
  platform::Command cmd;
  cmd.program = tools.ffmpeg;
  cmd.arg("-hide_banner").arg("-loglevel").arg("error").arg("-nostdin");
  cmd.arg("-ss").arg(std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1));
  cmd.arg("-i").arg_path(clip).arg("-map").arg("0:0").arg("-an");
  cmd.arg("-frames:v").arg("1").arg("-pix_fmt").arg("rgba").arg("-f").arg("rawvideo").arg("pipe:1");
  const auto t0 = Clock::now();
  auto r = platform::run_collect(cmd, t0 + std::chrono::seconds(60));
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  auto* out = std::get_if<platform::Output>(&r);
  if (!out || !out->status.success() || out->out.size() != 1920u * 1080u * 4u) {
    std::fprintf(stderr, "bare decode failed\n");
    std::exit(1);
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FFMPEG_DIR CLIP [RUNS | --player MS | --bare MS]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = platform::path_from_utf8(argv[1]);
  const media::Tools tools{dir / "ffmpeg", dir / "ffprobe"};
  const std::filesystem::path clip = platform::path_from_utf8(argv[2]);

  if (argc >= 5 && std::string(argv[3]) == "--player") {
    PlayerRig rig(tools);
    media::load_media(rig.player, clip_info(clip), rig.ctx);
    // Loading only schedules a restart; the seek replaces it before any decoder starts.
    rig.seek(std::strtoull(argv[4], nullptr, 10));
    return 0;
  }
  if (argc >= 5 && std::string(argv[3]) == "--bare") {
    bare(tools, clip, std::strtoull(argv[4], nullptr, 10));
    return 0;
  }

  const int runs = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 21;
  PlayerRig rig(tools);
  media::load_media(rig.player, clip_info(clip), rig.ctx);
  rig.seek(0);  // warm-up: the file and ffmpeg in the page cache
  bare(tools, clip, 0);

  // Positions spread over the clip, most of them between key frames.
  std::vector<double> player_s, bare_s, ratios;
  for (int i = 0; i < runs; ++i) {
    const std::uint64_t at = 300 + static_cast<std::uint64_t>(i) * 9100 / static_cast<std::uint64_t>(runs);
    const double a = rig.seek(at);
    const double b = bare(tools, clip, at);
    player_s.push_back(a);
    bare_s.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf("runs %d\n", runs);
  std::printf("seek to first preview frame: median %.1f ms (min %.1f, max %.1f)\n", median(player_s) * 1000,
              *std::min_element(player_s.begin(), player_s.end()) * 1000,
              *std::max_element(player_s.begin(), player_s.end()) * 1000);
  std::printf("bare ffmpeg decode to RGBA:  median %.1f ms (min %.1f, max %.1f)\n", median(bare_s) * 1000,
              *std::min_element(bare_s.begin(), bare_s.end()) * 1000,
              *std::max_element(bare_s.begin(), bare_s.end()) * 1000);
  std::printf("ratio, pair by pair: median %.3f (min %.3f, max %.3f)\n", median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
