// The App's hooks of the Auto scenario: the per-frame poll and the report
// form's address from the settings.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"

namespace velko::app::test {
namespace {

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
    EXPECT_EQ(h.app->auto_context().report_url, c.opened);
    h.app->auto_scenario.step = 3;
    h.app->auto_scenario.phase = ui::AutoOpeningReport{};
    h.frame();
    EXPECT_EQ(h.shell->links, std::vector<std::string>{c.opened});
    EXPECT_EQ(h.app->auto_scenario.step, 4u);
    EXPECT_FALSE(h.app->auto_scenario.running());
  }
}

}  // namespace
}  // namespace velko::app::test
