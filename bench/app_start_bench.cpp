// The real main window with the App, for timings from outside.
//   velko_app_start_bench first-frame        prints "painted" once the first frame is on
//                                            the screen, then closes the window
//   velko_app_start_bench floor              the same for a bare window of the same size
//                                            with an OpenGL 3 context and one cleared
//                                            frame: what the system and its OpenGL
//                                            driver take before any of the program runs
//   velko_app_start_bench idle SECONDS FILE...
//                                            imports the files, waits until the library
//                                            holds them all, then prints the processor
//                                            time the process used in SECONDS of idling
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/syscall.h>
#include <sys/times.h>
#include <unistd.h>

#include <fstream>
#endif

#include "app/app.hpp"
#include "app/window.hpp"
#include "platform/os.hpp"

namespace {

using namespace velko;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Processor time of the whole process, in clock ticks of 10 ms.
long long cpu_ticks() {
#ifdef _WIN32
  FILETIME c, e, k, u;
  if (!GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u)) return -1;
  auto v = [](FILETIME f) { return (static_cast<long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  return (v(k) + v(u)) / 100000;  // 100 ns units
#else
  struct tms t;
  times(&t);
  const long hz = sysconf(_SC_CLK_TCK);
  return (static_cast<long long>(t.tms_utime) + t.tms_stime) * 100 / hz;
#endif
}

#ifndef _WIN32
// Nanoseconds on a processor of every thread but the calling (measuring) one.
long long others_cpu_ns() {
  const long self = syscall(SYS_gettid);
  long long total = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || std::atol(e->d_name) == self) continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/schedstat");
    long long ns = 0;
    if (f >> ns) total += ns;
  }
  closedir(d);
  return total;
}
#endif

class Watch final : public app::FrameHooks {
 public:
  Watch(std::unique_ptr<app::App> a, bool first_frame, int idle_s, std::size_t files, Clock::time_point t0,
        double window_ms, double app_ms, long long app_cpu_ms)
      : app_(std::move(a)), first_frame_(first_frame), idle_s_(idle_s), files_(files), t0_(t0),
        window_ms_(window_ms), app_ms_(app_ms), app_cpu_ms_(app_cpu_ms) {}
  ~Watch() override {
    if (idler_.joinable()) idler_.join();
  }

  void logic(app::Frame& f) override {
    app_->logic(f);
    if (first_frame_ && painted_ && !reported_) {
      // This pass runs after the first painted frame was swapped to the screen.
      reported_ = true;
      std::printf("painted\n");
      // Inside the process: main to the window and toolkit, App::new, then the first frame.
      // The processor time used by then tells a loaded machine from a slow start.
      std::printf(
          "main to window %.1f ms, App::new %.1f ms (processor %lld ms), main to first frame on screen %.1f ms, "
          "processor time %lld ms\n",
          window_ms_, app_ms_, app_cpu_ms_, ms_since(t0_), cpu_ticks() * 10);
      std::fflush(stdout);
      f.window.close();
    }
    if (!first_frame_ && !idler_.joinable() && app_->library.size() == files_ && app_->import_batches.empty()) {
      std::printf("library of %zu loaded\n", files_);
      std::fflush(stdout);
      idler_ = std::thread([s = idle_s_] {
        // Let the last repaints settle before counting.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long long before = cpu_ticks();
#ifndef _WIN32
        const long long others_before = others_cpu_ns();
#endif
        std::this_thread::sleep_for(std::chrono::seconds(s));
#ifndef _WIN32
        const long long others_after = others_cpu_ns();
#endif
        const long long after = cpu_ticks();
        std::printf("idle %d s: %lld ticks of 10 ms for the process", s, after - before);
#ifndef _WIN32
        // The ticks are sampled; the scheduler's own count excludes this thread.
        std::printf(", %.3f ms on a processor for every thread but the measuring one",
                    static_cast<double>(others_after - others_before) / 1e6);
#endif
        std::printf("\n");
        std::fflush(stdout);
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
      });
    }
  }
  void ui(app::Frame& f) override {
    app_->ui(f);
    painted_ = true;
  }
  void on_exit() override { app_->on_exit(); }
  ImVec4 clear_color() const override { return app_->clear_color(); }

 private:
  std::unique_ptr<app::App> app_;
  bool first_frame_;
  int idle_s_;
  std::size_t files_;
  Clock::time_point t0_;
  double window_ms_, app_ms_;
  long long app_cpu_ms_;
  bool painted_ = false;
  bool reported_ = false;
  std::thread idler_;
};

// A bare SDL window with an OpenGL 3 context, one frame cleared and shown.
int floor_frame(Clock::time_point t0) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) return 1;
  const double init_ms = ms_since(t0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* w = SDL_CreateWindow("Velko", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1040, 700,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_BORDERLESS |
                                       SDL_WINDOW_ALLOW_HIGHDPI);
  if (!w) return 1;
  const double window_ms = ms_since(t0);
  SDL_GLContext gl = SDL_GL_CreateContext(w);
  if (!gl) return 1;
  const double context_ms = ms_since(t0);
  SDL_GL_MakeCurrent(w, gl);
  SDL_GL_SetSwapInterval(1);
  auto clear_color = reinterpret_cast<void (*)(float, float, float, float)>(SDL_GL_GetProcAddress("glClearColor"));
  auto clear = reinterpret_cast<void (*)(unsigned)>(SDL_GL_GetProcAddress("glClear"));
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
  }
  clear_color(0.1f, 0.1f, 0.1f, 1.0f);
  clear(0x00004000);  // the colour buffer
  SDL_GL_SwapWindow(w);
  std::printf("painted\n");
  std::printf("main to SDL up %.1f ms, to window %.1f ms, to OpenGL context %.1f ms, to frame on screen %.1f ms\n",
              init_ms, window_ms, context_ms, ms_since(t0));
  std::fflush(stdout);
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(w);
  SDL_Quit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Clock::time_point t0 = Clock::now();
  if (argc == 2 && std::strcmp(argv[1], "floor") == 0) return floor_frame(t0);
  long long app_cpu_ms = 0;
  if (argc < 2 || (std::strcmp(argv[1], "first-frame") != 0 && (std::strcmp(argv[1], "idle") != 0 || argc < 4))) {
    std::fprintf(stderr, "usage: %s first-frame | floor | idle SECONDS FILE...\n", argv[0]);
    return 2;
  }
  const bool first_frame = std::strcmp(argv[1], "first-frame") == 0;
  const int idle_s = first_frame ? 0 : std::atoi(argv[2]);
  std::optional<launch::LaunchRequest> request;
  if (!first_frame) {
    request.emplace();
    for (int i = 3; i < argc; ++i) request->paths.push_back(platform::path_from_utf8(argv[i]).native());
  }
  const std::size_t files = request ? request->paths.size() : 0;
  auto create = app::make_app_creator(nullptr, std::move(request));
  return app::run_main_window([&](app::CreationContext& ctx) -> Result<std::unique_ptr<app::FrameHooks>> {
    const double window_ms = ms_since(t0);
    const Clock::time_point t1 = Clock::now();
    const long long cpu1 = cpu_ticks();
    auto made = create(ctx);
    const double app_ms = ms_since(t1);
    app_cpu_ms = (cpu_ticks() - cpu1) * 10;
    if (!made) return made.failure();
    std::unique_ptr<app::FrameHooks> hooks = std::move(made).value();
    std::unique_ptr<app::App> a(static_cast<app::App*>(hooks.release()));
    return std::unique_ptr<app::FrameHooks>(std::make_unique<Watch>(std::move(a), first_frame, idle_s, files, t0, window_ms, app_ms,
                                                                     app_cpu_ms));
  });
}
