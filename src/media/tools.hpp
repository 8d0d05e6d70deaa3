#pragma once
// Finding ffmpeg and ffprobe, and asking ffmpeg which AV1 encoders it has.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "common/channel.hpp"
#include "common/repaint.hpp"

namespace velko::media {

struct Tools {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
  bool operator==(const Tools&) const = default;
};

struct EncoderSet {
  bool svt_av1 = false;
  bool aom_av1 = false;
  bool operator==(const EncoderSet&) const = default;
};

enum class Av1Encoder { Svt, Aom, None };

// The platform's executable suffix: ".exe" on Windows, empty elsewhere.
extern const std::string_view kExeSuffix;

std::optional<Tools> find_tools();
// The same search with its inputs given, for callers that know them.
std::optional<Tools> find_tools_in(const std::optional<std::filesystem::path>& exe,
                                   const std::optional<std::filesystem::path>& env_dir);

// Runs "ffmpeg -hide_banner -encoders" with a 5 s deadline and sends one answer.
void probe_encoders(Tools tools, Sender<EncoderSet> answer, Repaint repaint);
// The same with the run given: whatever it throws (a thread that cannot be
// started, memory running out), the one answer still comes, both flags false.
void probe_encoders_with(const std::function<EncoderSet()>& run, Sender<EncoderSet> answer, Repaint repaint);
EncoderSet run_encoder_probe(const Tools& tools);
EncoderSet parse_encoder_list(std::string_view listing);

Av1Encoder choose_av1_encoder(bool svt_av1, bool aom_av1, std::uint32_t width, std::uint32_t height);
Av1Encoder choose_av1_encoder(bool svt_av1, bool aom_av1, std::uint32_t width, std::uint32_t height, bool avx2);

// AVX2 with the OS saving its registers; asked once per process.
bool cpu_has_avx2();

}  // namespace velko::media
