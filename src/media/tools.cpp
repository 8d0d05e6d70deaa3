/*
 * Locates ffmpeg and ffprobe on disk, asks ffmpeg which of two AV1 encoders it was built with, and
 * picks one for a given picture size and processor. find_tools searches folders near the
 * executable and then an optional environment folder. probe_encoders runs the listing, parses it
 * with parse_encoder_list and sends one EncoderSet even when the run throws. choose_av1_encoder
 * combines that set with the frame size and an AVX2 check that is cached after its first call.
 */
#include "media/tools.hpp"

#include <chrono>
#include <variant>

#include "common/text.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace velko::media {

namespace fs = std::filesystem;

#ifdef _WIN32
const std::string_view kExeSuffix = ".exe";
#else
const std::string_view kExeSuffix = "";
#endif

// Candidates are tried in order: exe_dir/ffmpeg/bin, exe_dir/ffmpeg, exe_dir, then the environment
// folder. The first folder holding both programs wins, and a folder with only one of them is
// passed over.
std::optional<Tools> find_tools_in(const std::optional<fs::path>& exe, const std::optional<fs::path>& env_dir) {
  std::vector<fs::path> candidates;
  if (exe && exe->has_parent_path()) {
    const fs::path dir = exe->parent_path();
    candidates.push_back(dir / "ffmpeg" / "bin");
    candidates.push_back(dir / "ffmpeg");
    candidates.push_back(dir);
  }
  // Used as given: an empty value names the current folder.
  if (env_dir) candidates.push_back(*env_dir);

  const fs::path ffmpeg_name = platform::path_from_utf8("ffmpeg" + std::string(kExeSuffix));
  const fs::path ffprobe_name = platform::path_from_utf8("ffprobe" + std::string(kExeSuffix));
  for (const auto& dir : candidates) {
    fs::path ffmpeg = dir / ffmpeg_name;
    if (!platform::is_regular_file(ffmpeg)) continue;
    fs::path ffprobe = dir / ffprobe_name;
    if (!platform::is_regular_file(ffprobe)) continue;
    return Tools{std::move(ffmpeg), std::move(ffprobe)};
  }
  return std::nullopt;
}

std::optional<Tools> find_tools() {
  std::optional<fs::path> env;
  if (auto v = platform::env_var("VELKO_FFMPEG_DIR")) env = fs::path(*v);
  return find_tools_in(platform::current_exe(), env);
}

EncoderSet parse_encoder_list(std::string_view listing) {
  EncoderSet set;
  std::size_t pos = 0;
  while (pos < listing.size()) {
    std::size_t nl = listing.find('\n', pos);
    // A last line without a newline runs to the end of the listing.
    std::string_view line = listing.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? listing.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    auto tokens = text::split_white_space(line);
    if (tokens.size() < 2) continue;
    std::string_view flags = tokens[0];
    // An encoder line reads like " V....D libsvtav1 ...": six flag characters, the first 'V' for
    // video and the rest each from ".BDFSVX". Only a second token that is exactly one of the two
    // encoder names sets a flag.
    if (flags.size() != 6 || flags[0] != 'V') continue;
    bool flags_ok = true;
    for (char c : flags.substr(1))
      if (std::string_view(".BDFSVX").find(c) == std::string_view::npos) flags_ok = false;
    if (!flags_ok) continue;
    if (tokens[1] == "libsvtav1") set.svt_av1 = true;
    if (tokens[1] == "libaom-av1") set.aom_av1 = true;
  }
  return set;
}

EncoderSet run_encoder_probe(const Tools& tools) {
  platform::Command cmd;
  cmd.program = tools.ffmpeg;
  cmd.arg("-hide_banner").arg("-encoders");
  cmd.end_with_starter = true;  // this thread waits for it; should the program die, it goes too
  // Any outcome other than collected output with a successful exit gives both flags false, and
  // that includes a timeout.
  auto r = platform::run_collect(cmd, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  auto* out = std::get_if<platform::Output>(&r);
  if (!out || !out->status.success()) return {};
  return parse_encoder_list(text::utf8_lossy(out->out));
}

void probe_encoders(Tools tools, Sender<EncoderSet> answer, Repaint repaint) {
  // The lambda holds tools by reference, which holds up because run is called before
  // probe_encoders_with returns.
  probe_encoders_with([&] { return run_encoder_probe(tools); }, std::move(answer), std::move(repaint));
}

void probe_encoders_with(const std::function<EncoderSet()>& run, Sender<EncoderSet> answer, Repaint repaint) {
  EncoderSet set;
  try {
    // A throwing run is turned into an empty set so that the answer below is still sent.
    set = run();
  } catch (...) {
    set = {};
  }
  try {
    // The answer goes first so that the repaint it asks for finds it waiting.
    answer.send(set);
    repaint.request();
  } catch (...) {
    // A repaint that cannot be asked for must not end the program; the answer is in.
  }
}

namespace {
bool query_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  // The XSAVE and OSXSAVE bits of leaf 1 must be set before XGETBV may be executed, and leaf 7
  // must exist for its AVX2 bit in EBX to be read.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool xsave = (c >> 26) & 1, osxsave = (c >> 27) & 1;
  if (!xsave || !osxsave) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  if (!((b >> 5) & 1)) return false;
  unsigned lo, hi;
  // XCR0 bits 1 and 2 (mask 0x6) say the OS saves the SSE and AVX registers; without them AVX2
  // cannot be used even on a capable processor.
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 0x6) == 0x6;
#else
  return false;
#endif
}
}  // namespace

bool cpu_has_avx2() {
  // A function-local static is initialised once, in a thread-safe way, on the first call.
  static const bool cached = query_avx2();
  return cached;
}

Av1Encoder choose_av1_encoder(bool svt_av1, bool aom_av1, std::uint32_t width, std::uint32_t height, bool avx2) {
  // SVT is chosen only for pictures at least 64×64 on an AVX2 processor. 1920×1080 with AVX2 gives
  // Svt, while 48×48 falls to Aom when it is present, else None.
  if (svt_av1 && width >= 64 && height >= 64 && avx2) return Av1Encoder::Svt;
  return aom_av1 ? Av1Encoder::Aom : Av1Encoder::None;
}

Av1Encoder choose_av1_encoder(bool svt_av1, bool aom_av1, std::uint32_t width, std::uint32_t height) {
  // The processor is asked only when the answer can matter.
  const bool avx2 = svt_av1 && width >= 64 && height >= 64 && cpu_has_avx2();
  return choose_av1_encoder(svt_av1, aom_av1, width, height, avx2);
}

}  // namespace velko::media
