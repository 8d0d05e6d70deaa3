// The App's hooks of the Auto scenario: the per-frame poll and the report
// form's address from the settings.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"

namespace velko::app::test {
namespace {

class RecordingShell : public platform::ShellOpener {
 public:
  Status open_folder(const fs::path&) override { return {}; }
  Status show_file(const fs::path&) override { return {}; }
  Status open_link(std::string_view url) override {
    links.emplace_back(url);
    return {};
  }
  std::vector<std::string> links;
};

TEST(AppAuto, EachFrameAdvancesTheScenarioWithTheReportFormOfTheSettings) {
  struct Case {
    std::optional<std::string> settings;
    std::string opened;
  } cases[] = {
      {std::nullopt, "https://forum.velko.app/user/report?action=create"},
      {R"({"theme":"dark","last_video_directory":null,"report_form_url":"https://example.org/report"})",
       "https://example.org/report"},
  };
  for (const Case& c : cases) {
    AppHarness h(AppOptions{}.with_settings(c.settings));
    auto shell = std::make_unique<RecordingShell>();
    RecordingShell* seen = shell.get();
    h.app->shell = std::move(shell);
    EXPECT_EQ(h.app->auto_context().report_url, c.opened);
    h.app->auto_scenario.step = 3;
    h.app->auto_scenario.phase = ui::AutoOpeningReport{};
    h.frame();
    EXPECT_EQ(seen->links, std::vector<std::string>{c.opened});
    EXPECT_EQ(h.app->auto_scenario.step, 4u);
    EXPECT_FALSE(h.app->auto_scenario.running());
  }
}

}  // namespace
}  // namespace velko::app::test
