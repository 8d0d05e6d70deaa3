// A stand-in child program for the process tests.
//   child echo-args ARGS...    prints each argument as hex UTF-8, one per line
//   child sleep MS             sleeps
//   child exit CODE            exits with CODE
//   child flood-stderr BYTES   writes BYTES to stderr, then "done" to stdout
//   child progress-then-sleep MS, pcm BYTES CHUNK, pcm-then-sleep BYTES MS: see below
//   child pcm BYTES CHUNK      writes the little-endian floats 0, 1, 2 ... to stdout,
//                              cut to BYTES, in writes of CHUNK bytes
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "common/text.hpp"
#endif

static int run(const std::vector<std::string>& args) {
  if (args.size() < 2) return 100;
  const std::string& cmd = args[1];
  if (cmd == "echo-args") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      for (unsigned char c : args[i]) std::printf("%02x", c);
      std::printf("\n");
    }
    return 0;
  }
  if (cmd == "sleep" && args.size() > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[2].c_str())));
    return 0;
  }
  if (cmd == "exit" && args.size() > 2) return std::atoi(args[2].c_str());
  // progress-then-sleep MS: one block of ffmpeg-style progress, then a sleep with the pipes open.
  if (cmd == "progress-then-sleep" && args.size() > 2) {
    std::printf("frame=1\nout_time_us=100000\nspeed=1x\nprogress=continue\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[2].c_str())));
    return 0;
  }
  if (cmd == "flood-stderr" && args.size() > 2) {
    long n = std::atol(args[2].c_str());
    std::string chunk(4096, 'e');
    chunk.back() = '\n';
    for (long done = 0; done < n; done += static_cast<long>(chunk.size()))
      std::fwrite(chunk.data(), 1, chunk.size(), stderr);
    std::printf("done\n");
    return 0;
  }
  // pcm BYTES CHUNK: float samples 0, 1, 2 ... written in chunks of CHUNK bytes.
  // pcm-then-sleep BYTES MS: the same in one go, then sleeps with the pipe open.
  if ((cmd == "pcm" || cmd == "pcm-then-sleep") && args.size() > 3) {
    long n = std::atol(args[2].c_str());
    long chunk = cmd == "pcm" ? std::atol(args[3].c_str()) : n;
    if (chunk < 1) chunk = 1;
    std::string all;
    for (long k = 0; static_cast<long>(all.size()) < n; ++k) {
      float f = static_cast<float>(k);
      unsigned char b[4];
      std::memcpy(b, &f, 4);  // the test hosts are little-endian
      all.append(reinterpret_cast<const char*>(b), 4);
    }
    all.resize(static_cast<std::size_t>(n));
    for (long done = 0; done < n; done += chunk) {
      std::fwrite(all.data() + done, 1, static_cast<std::size_t>(std::min(chunk, n - done)), stdout);
      std::fflush(stdout);
    }
    if (cmd == "pcm-then-sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[3].c_str())));
    return 0;
  }
  return 101;
}

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(velko::text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(argv[i]))));
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
