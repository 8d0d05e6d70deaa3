// The Auto window, its panel and the settings strip: the mark rules as a table,
// then real frames found through their accessible descriptions.
#include "ui/auto/auto_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "auto_support.hpp"
#include "ui/ui_fixture.hpp"
#include "ui/workspace/dock_window_support.hpp"

namespace velko::ui {
namespace {

using youtube::Privacy;

// Checks step_mark for each of the four rows against a table of (current step, idle, message)
// cases. Rows before the current step are done and rows after it stay pending. The current row
// runs while not idle, fails when idle with a message, and stays pending when idle without one. At
// step 4 every row is done, with or without a message.
TEST(AutoStepMark, ChoiceByIndexStepPhaseAndMessage) {
  // One-letter aliases keep each expected row of the table on one short line.
  const StepMark D = StepMark::Done, R = StepMark::Running, F = StepMark::Failed, P = StepMark::Pending;
  struct Case {
    AutoStep step;
    bool idle;
    bool message;
    // Expected marks of rows 0 to 3, in that order.
    std::array<StepMark, 4> rows;
  } cases[] = {
      {0, true, false, {P, P, P, P}},  // never started
      {0, false, false, {R, P, P, P}},  // exporting
      {0, true, true, {F, P, P, P}},    // refused at start, or the export failed
      {1, false, false, {D, R, P, P}},  // uploading
      {1, false, true, {D, R, P, P}},   // a message does not mark a running step
      {1, true, true, {D, F, P, P}},    // the upload failed
      {2, true, true, {D, D, F, P}},    // accepted after a stop; or the link was not copied
      {3, false, false, {D, D, D, R}},  // the form opens on the next frame
      {3, true, true, {D, D, D, F}},    // the form did not open, or its opening was stopped
      {4, true, false, {D, D, D, D}},   // the whole run
      {4, true, true, {D, D, D, D}},
  };
  // Every case is checked across all four rows, and the streamed context names the case and row,
  // so a failing expectation points at its table entry.
  for (const Case& c : cases)
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(step_mark(i, c.step, c.idle, c.message), c.rows[i])
          << "step " << c.step << " idle " << c.idle << " message " << c.message << " row " << i;
}

// Draws the Auto window from a scenario, a context wired to the test doubles and an export queue,
// then finds widgets by the labels of the accessibility nodes recorded in the last frame.
class AutoWindowTest : public test::UiTest {
 protected:
  AutoScenario a;
  // Declared before ctx so it is built first. The context's callbacks capture this object's
  // address, so it must outlive ctx.
  velko::test::AutoDoubles d;
  AutoContext ctx = d.context();
  exporting::ExportQueue queue = exporting::new_export_queue(Repaint());
  Palette palette = Palette::for_theme(settings::Theme::Dark);

  // Draws without running a frame, so it can serve as the per-frame body that click and click_at
  // repeat.
  void draw() { show_auto_window(a, ctx, palette, queue); }
  // Wraps draw in one whole frame, so access_nodes afterwards describes exactly this frame.
  void show() { frame([&] { draw(); }); }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& n : access_nodes()) out.push_back(n.label);
    return out;
  }
  // Returns the first node with this exact label, or null when the last frame drew none.
  const AccessNode* node(std::string_view label) const {
    for (const auto& n : access_nodes())
      if (n.label == label) return &n;
    return nullptr;
  }
  bool has(std::string_view label) const { return node(label) != nullptr; }
  // Clicks the centre of a labelled node. ASSERT_TRUE in a void helper only leaves the helper, so
  // the calling test goes on after a missing label.
  void click(std::string_view label, const std::function<void()>& body) {
    const AccessNode* n = node(label);
    ASSERT_TRUE(n) << label;
    // The centre of the node's rectangle: a node spanning x 100..200 and y 40..60 gives (150, 50).
    const ImVec2 c((n->min.x + n->max.x) * 0.5f, (n->min.y + n->max.y) * 0.5f);
    click_at(c, body);
  }
  // Puts the scenario into its uploading phase with a task whose event sender and cancel flag the
  // fixture keeps. The test can then feed events and see a stop through the flag, which starts
  // false.
  void uploading() {
    auto [tx, rx] = make_channel<youtube::TaskEvent>();
    sender.emplace(std::move(tx));
    cancel = std::make_shared<youtube::CancelFlag>(false);
    a.phase = AutoUploading{youtube::YouTubeTask(std::move(rx), cancel), "/out/a.mp4"};
  }
  // The test's end of the task channel; it stays empty until uploading runs.
  std::optional<Sender<youtube::TaskEvent>> sender;
  std::shared_ptr<youtube::CancelFlag> cancel;
};

// A closed window draws nothing, even when the scenario carries a message.
TEST_F(AutoWindowTest, NothingIsDrawnWhileClosed) {
  a.message = "Выберите видео для «Авто».";
  show();
  EXPECT_TRUE(access_nodes().empty());
  // With "###", ImGui takes only the part after it as the window's id, so the lookup works
  // whatever title text is shown.
  EXPECT_EQ(ImGui::FindWindowByName("###velko-auto-window"), nullptr);
}

TEST_F(AutoWindowTest, WindowHasItsTitleSizeAndRowsWhileExporting) {
  a.window_open = true;
  a.channel_title = "Мой канал";
  a.phase = AutoExporting{};
  a.progress = 0.426f;
  show();
  show();
  ImGuiWindow* w = ImGui::FindWindowByName("###velko-auto-window");
  ASSERT_NE(w, nullptr);
  // The window's Name still carries the "###" id, so only a prefix as long as the title is
  // compared.
  EXPECT_EQ(std::string_view(w->Name).substr(0, kAutoWindowTitle.size()), kAutoWindowTitle);
  EXPECT_FLOAT_EQ(w->Size.x, 400.0f);
  // The expected height is 270 plus one frame height, so it follows the font size and frame
  // padding of the current style.
  EXPECT_FLOAT_EQ(w->Size.y, 270.0f + ImGui::GetFrameHeight());
  // Expected order: title, channel line, the running export row, the pending rows with their dash
  // prefix, then progress and Stop. The progress 0.426 must show as 42%, so 42.6 is cut down
  // rather than rounded to 43.
  const std::vector<std::string> want = {"Авто · Velko",
                                         "YouTube · Мой канал",
                                         "Экспорт видео: выполняется",
                                         "–  Загрузка на YouTube",
                                         "–  Копирование ссылки",
                                         "–  Форма репорта",
                                         "Прогресс: 42%",
                                         "Остановить"};
  EXPECT_EQ(labels(), want);
  EXPECT_TRUE(node("Остановить")->enabled);
}

// The turning spinner of a running step asks the loop for a timed frame: it
// keeps turning while the loop still sleeps between its steps, instead of
// painting as fast as it can.
TEST_F(AutoWindowTest, ARunningStepsSpinnerAsksForATimedFrameNotOneAtOnce) {
  a.window_open = true;
  a.channel_title = "Мой канал";
  a.phase = AutoExporting{};
  (void)take_next_frame_request();
  (void)take_timed_frame_request();
  // Both request kinds were drained just above, so only the requests made by this frame are seen.
  show();
  EXPECT_FALSE(take_next_frame_request());
  // The timed request carries a delay that must lie in the range 1 to 50.
  const std::optional<int> within = take_timed_frame_request();
  ASSERT_TRUE(within);
  EXPECT_GT(*within, 0);
  EXPECT_LE(*within, 50) << "too slow to look like turning";
  // Taking a request clears it, so a second take finds nothing.
  EXPECT_FALSE(take_timed_frame_request()) << "taken once";

  // At rest nothing turns.
  a.phase = AutoIdle{};
  // In the idle phase no step runs, so no frame of either kind is asked for.
  show();
  EXPECT_FALSE(take_next_frame_request());
  EXPECT_FALSE(take_timed_frame_request());
}

TEST_F(AutoWindowTest, StopButtonStopsOnceAndClosingTheWindowDoesNotStop) {
  a.window_open = true;
  uploading();
  a.step = 1;
  show();
  // The click runs its frames with draw as the body, so the press reaches the window's Stop
  // button.
  click("Остановить", [&] { draw(); });
  EXPECT_TRUE(a.stop_requested);
  // The stop reaches the running upload through the cancel flag shared with the task that
  // uploading built.
  EXPECT_TRUE(cancel->load());
  EXPECT_FALSE(node("Остановить")->enabled) << "one stop is enough";

  // The title bar's close button hides the window; the scenario goes on.
  ImGuiWindow* w = ImGui::FindWindowByName("###velko-auto-window");
  ASSERT_NE(w, nullptr);
  const ImGuiStyle& st = ImGui::GetStyle();
  const float fs = ImGui::GetFontSize();
  // Aims at the title bar's close button: half a font size in from the right edge past the frame
  // padding, and the same down from the top. With the window at x 100, width 400, padding 4 and
  // font 16, x is 100 + 400 - 4 - 8 = 488.
  click_at(ImVec2(w->Pos.x + w->Size.x - st.FramePadding.x - fs * 0.5f, w->Pos.y + st.FramePadding.y + fs * 0.5f),
           [&] { draw(); });
  EXPECT_FALSE(a.window_open);
  // Hiding the window leaves the phase untouched, so the upload keeps running.
  EXPECT_TRUE(std::holds_alternative<AutoUploading>(a.phase));
  EXPECT_TRUE(access_nodes().empty());
  a.window_open = true;  // the next press of "Авто"
  // Reopening shows Stop again, because the upload phase was kept.
  show();
  EXPECT_TRUE(has("Остановить"));
}

TEST_F(AutoWindowTest, AfterAFullRunEveryRowIsDoneAndTheLinkStays) {
  a.window_open = true;
  a.step = 4;
  a.link = "https://www.youtube.com/watch?v=abcDEF-_123";
  a.actual_privacy = Privacy::Unlisted;
  show();
  // After a full run: four rows with check marks, the privacy line naming Unlisted as "По ссылке",
  // the link as its own clickable label and the copy button, with no Stop button.
  const std::vector<std::string> want = {"Авто · Velko",
                                         "✓ Экспорт видео",
                                         "✓ Загрузка на YouTube",
                                         "✓ Копирование ссылки",
                                         "✓ Форма репорта",
                                         "Фактический доступ: По ссылке",
                                         "https://www.youtube.com/watch?v=abcDEF-_123",
                                         "Копировать ссылку ещё раз"};
  EXPECT_EQ(labels(), want);

  // Opening the link goes through the context's shell, whose fake records each URL.
  click("https://www.youtube.com/watch?v=abcDEF-_123", [&] { draw(); });
  EXPECT_EQ(d.shell.links, std::vector<std::string>{"https://www.youtube.com/watch?v=abcDEF-_123"});
  click("Копировать ссылку ещё раз", [&] { draw(); });
  // Copying goes through ctx.copy_text into the fake clipboard.
  EXPECT_EQ(d.clipboard.copied, std::vector<std::string>{"https://www.youtube.com/watch?v=abcDEF-_123"});
  // Both actions succeeded, so neither leaves a message on the scenario.
  EXPECT_FALSE(a.message) << "no message follows";
}

TEST_F(AutoWindowTest, ReportFailureKeepsItsMessageWhenTheLinkButtonsFail) {
  a.window_open = true;
  a.step = 3;
  a.link = "https://www.youtube.com/watch?v=abcDEF-_123";
  a.message = "Не удалось открыть форму репорта. Браузер не найден.";
  // Both doubles refuse, so each link button fails with its own reason.
  d.clipboard.refuse = "Нет доступа.";
  d.shell.refuse = "Браузер не найден.";
  show();
  EXPECT_TRUE(has("× Форма репорта"));
  EXPECT_TRUE(has("✓ Копирование ссылки"));
  // Copy fails first and opening fails second. link_message afterwards holds the open failure, the
  // later of the two.
  click("Копировать ссылку ещё раз", [&] { draw(); });
  click("https://www.youtube.com/watch?v=abcDEF-_123", [&] { draw(); });
  // The panel's own failure shows under the link; the scenario's message and
  // the failed row are not replaced by it.
  EXPECT_EQ(a.message, "Не удалось открыть форму репорта. Браузер не найден.");
  // The panel's message is a fixed prefix followed by the shell's refusal reason.
  EXPECT_EQ(a.link_message, "Не удалось открыть ссылку. Браузер не найден.");
  EXPECT_TRUE(has("Не удалось открыть форму репорта. Браузер не найден."));
  EXPECT_TRUE(has("Не удалось открыть ссылку. Браузер не найден."));
  EXPECT_TRUE(has("× Форма репорта"));
  d.shell.refuse.reset();
  // Once the shell accepts, a successful open clears link_message.
  click("https://www.youtube.com/watch?v=abcDEF-_123", [&] { draw(); });
  EXPECT_FALSE(a.link_message);
}

TEST_F(AutoWindowTest, ProgressOfTotalZeroHidesTheBar) {
  a.window_open = true;
  a.step = 1;
  uploading();
  // A progress is set first, so the test shows that a later event with a total of zero removes the
  // bar.
  a.progress = 0.5f;
  sender->send(youtube::event::Progress{7, 0});
  YouTubeState y;
  // The poll takes the sent event off the task. The YouTubeState passed is a fresh, unconnected
  // one.
  poll_auto_scenario(a, ctx, queue, y);
  show();
  EXPECT_TRUE(has("Загрузка на YouTube: выполняется"));
  // rfind with position 0 tests a prefix: no label may begin with "Прогресс".
  for (const auto& l : labels()) EXPECT_EQ(l.rfind("Прогресс", 0), std::string::npos) << l;
}

TEST_F(AutoWindowTest, SettingsStripOffersThePrivacyInItsOrderAndTheKidsBox) {
  std::optional<AutoSettingsAction> action;
  // click runs several frames and the action may come from any of them, so the last non-empty
  // result is kept.
  auto body = [&] {
    auto got = show_auto_settings(a, "Мой канал", palette);
    if (got) action = got;
  };
  frame(body);
  EXPECT_TRUE(has("Авто · канал Мой канал · доступ"));
  EXPECT_TRUE(has("По ссылке"));
  EXPECT_EQ(node("Для детей")->selected, false);

  // Clicking the combo's current value opens its list.
  click("По ссылке", body);
  // The open list: its entries, in order, with the current one marked.
  std::vector<std::string> items;
  const AccessNode* open_public = nullptr;
  // The list entries are the selectable nodes other than the kids box; " *" marks the selected
  // one.
  for (const auto& n : access_nodes())
    if (n.selected.has_value() && n.label != "Для детей") {
      items.push_back(n.label + (*n.selected ? " *" : ""));
      // The pointer refers to this frame's nodes, so its centre is taken below before click_at
      // draws again.
      if (n.label == "Открытый") open_public = &n;
    }
  EXPECT_EQ(items, (std::vector<std::string>{"По ссылке *", "Приватный", "Открытый"}));
  ASSERT_TRUE(open_public);
  const ImVec2 c((open_public->min.x + open_public->max.x) * 0.5f, (open_public->min.y + open_public->max.y) * 0.5f);
  click_at(c, body);
  EXPECT_EQ(a.privacy, Privacy::Public);

  click("Для детей", body);
  EXPECT_TRUE(a.made_for_kids);
  // The terms link gives back an open_link action for the caller instead of opening anything
  // itself.
  click("Условиям YouTube", body);
  ASSERT_TRUE(action);
  EXPECT_EQ(action->open_link, "https://www.youtube.com/t/terms");
}

// The settings strip in the main window at its narrowest, driven by synthetic input.
class WholeWindowAutoStrip : public velko::test::DockWindow {
 protected:
  // A 560 by 700 main window.
  void SetUp() override { open(560, 700); }
};

TEST_F(WholeWindowAutoStrip, AtTheNarrowestWindowTheStripWrapsAndEveryChoiceIsReachable) {
  import({velko::test::make_sound_clip(media_.path(), "a.mp4")});
  const std::string title = "Очень длинное название канала о путешествиях, кулинарии и всём на свете";
  // A title long enough to force the strip to wrap at this width.
  app().youtube_state.channel = ConnectedChannel{"UC1", title, std::nullopt, nullptr};
  settle();
  // The strip keeps a 12-unit inner margin on each side, so at width 560 its content must stay
  // within 12..548.
  const float right = 560 - 12;  // the strip's inner margin
  // node gives copies, so these stay usable after later frames.
  const AccessNode label = node(auto_settings_label(title));
  const AccessNode combo = node("По ссылке");
  const AccessNode kids = node("Для детей");
  // Each of the three controls must lie inside both margins, with half a unit of slack.
  for (const AccessNode* n : {&label, &combo, &kids}) {
    EXPECT_LE(n->max.x, right + 0.5f) << n->label;
    EXPECT_GE(n->min.x, 12 - 0.5f) << n->label;
  }
  EXPECT_GT(combo.min.y, label.min.y) << "the combo goes below the wrapped label";

  ui().click("Для детей");
  EXPECT_TRUE(app().auto_scenario.made_for_kids);
  // A second click on the box clears it again.
  ui().click("Для детей");
  EXPECT_FALSE(app().auto_scenario.made_for_kids);
  ui().click("По ссылке");
  // describe is streamed only when the click fails, to show what the window held instead.
  ASSERT_TRUE(ui().click("Открытый")) << ui().describe();
  EXPECT_EQ(app().auto_scenario.privacy, Privacy::Public);
  shot("auto-strip-560-dark");
  // The same strip is captured in both themes, dark first and then light.
  ASSERT_TRUE(ui().click("Светлая тема"));
  settle();
  shot("auto-strip-560-light");
}

TEST_F(WholeWindowAutoStrip, AShortTitleKeepsTheChoicesOnOneLine) {
  import({velko::test::make_sound_clip(media_.path(), "a.mp4")});
  app().youtube_state.channel = ConnectedChannel{"UC1", "Кот", std::nullopt, nullptr};
  settle();
  const AccessNode label = node(auto_settings_label("Кот"));
  const AccessNode combo = node("По ссылке");
  const AccessNode kids = node("Для детей");
  // On one line, the combo begins above the label's bottom and the kids box sits right of the
  // combo, still within the 548 margin.
  EXPECT_LT(combo.min.y, label.max.y);
  EXPECT_LT(kids.min.y, combo.max.y);
  EXPECT_GT(kids.min.x, combo.max.x);
  EXPECT_LE(kids.max.x, 560 - 12 + 0.5f);
}

}  // namespace
}  // namespace velko::ui
