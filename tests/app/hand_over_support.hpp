#pragma once
// What the headless hand-over tests share: the stay line's words, the
// notices, and an import worker that answers every batch the App sends.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "app_fixture.hpp"

namespace velko::app::test {

// The line a refused close shows in the status area, in the words the user reads.
inline const std::string kStayedOpen = "Окно осталось открытым, чтобы показать видео, переданные при повторном запуске Velko.";

// The problem line of a handed-over file that is no video.
inline const std::string kFailedOpen = "Не удалось открыть файл из Проводника.";

inline int notice_count_of(const App& app, const std::string& text) {
  return static_cast<int>(std::count(app.notices.begin(), app.notices.end(), text));
}
inline int notice_count(const AppHarness& h, const std::string& text) { return notice_count_of(*h.app, text); }

// A deliberate stay is no failure: no problem line, no error in the log.
inline void expect_stay_is_no_problem(const AppHarness& h) {
  EXPECT_EQ(notice_count(h, kStayedOpen), 0);
  for (const auto& e : h.app->log.entries)
    EXPECT_FALSE(e.level == ui::LogLevel::Error && e.text.find("Окно осталось открытым") != std::string::npos);
}

inline bool in_library(const AppHarness& h, const fs::path& p) {
  for (const auto& m : h.app->library)
    if (m.path == p) return true;
  return false;
}

// The import worker's answer to a batch: `clip` probed (or failed when
// `fails`), any other path failed, or probed too when `every_file`.
inline void answer(AppHarness& h, const media::ImportBatch& batch, const fs::path& clip, bool fails, bool every_file = false) {
  for (const fs::path p : batch) {
    if ((p == clip || every_file) && !fails)
      h.probed(p, p);
    else
      h.failed(p, "Выберите непустой видеофайл.");
  }
  h.batch_done();
}

// Frames as the worker answers every batch sent.
inline bool carry_on(AppHarness& h, const fs::path& clip, bool fails, const std::function<bool()>& done,
              bool every_file = false) {
  return drive_until(
      [&] {
        h.frame();
        while (auto batch = h.sent()) answer(h, *batch, clip, fails, every_file);
      },
      done);
}

}  // namespace velko::app::test
