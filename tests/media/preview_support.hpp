#pragma once
// Helpers shared by the preview tests.
#include <chrono>
#include <string>
#include <variant>

#include "platform/process.hpp"
#include "support/support.hpp"

namespace velko::test {

// The sound decoder writes raw f32le; a minimal ffmpeg may lack that muxer.
inline bool ffmpeg_writes_f32le() {
  platform::Command c;
  c.program = ffmpeg_exe();
  c.arg("-hide_banner").arg("-h").arg("muxer=f32le");
  auto r = platform::run_collect(c, std::chrono::steady_clock::now() + std::chrono::seconds(20));
  auto* out = std::get_if<platform::Output>(&r);
  return out && out->out.find("Unknown format") == std::string::npos && out->out.find("f32le") != std::string::npos;
}

}  // namespace velko::test

#define VELKO_REQUIRE_F32LE_MUXER()                                                                      \
  do {                                                                                                   \
    if (!::velko::test::ffmpeg_writes_f32le()) GTEST_SKIP() << "the test ffmpeg has no f32le muxer"; \
  } while (0)
