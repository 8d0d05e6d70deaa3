// Real frames of the workspace driven by synthetic input.
#include <gtest/gtest.h>

#include <string>

#include "ui/ui_fixture.hpp"
#include "ui/workspace/segment_editor.hpp"
#include "ui/workspace/segment_list.hpp"
#include "ui/workspace/segments_panel.hpp"
#include "ui/workspace/timeline.hpp"

namespace velko::ui {
namespace {

using media::MediaInfo;
using media::Player;
using Kind = PlayerAction::Kind;

// Builds a 1920×1080 "clip.mp4" description. With sound it gets one aac codec on stream 1; without
// sound both audio fields stay unset, which is what turns off the sound button in the "no sound"
// row of the player table.
MediaInfo video(std::optional<std::uint64_t> duration, std::optional<double> fps = 25.0, bool sound = true) {
  MediaInfo m;
  m.duration_ms = duration;
  m.frame_rate = fps;
  m.file_name = "clip.mp4";
  if (sound) {
    m.audio_codecs = {"aac"};
    m.audio_stream = 1;
  }
  m.width = 1920;
  m.height = 1080;
  return m;
}

// Drives the real segments panel one ImGui frame at a time. Input goes into ImGuiIO as events and
// only takes effect on the next draw(), so each helper puts a draw() after every event it queues.
class WorkspaceFrames : public test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Every test starts from a 60 s clip at 25 fps with sound. Tests that need another duration
    // replace media_ before their first draw().
    media_ = video(60000);
  }

  // One frame of the whole workspace; remembers the action and the accessible nodes.
  void draw() {
    // The accessible nodes are read inside the frame because they describe only the frame that
    // produced them.
    frame([&] {
      action_ = show_segments_panel(palette_, media_, player_, list_present_ ? &list_ : nullptr);
      nodes_ = access_nodes();
    });
    // A click spans several frames and its action appears on just one of them, so chosen_ keeps
    // the last action that was not None. click() clears it first.
    if (action_.kind != Kind::None) chosen_ = action_;
  }
  // Returns the first node from the last frame whose label matches (and whose role matches, when
  // one is given), or null. Tests use it where a node is expected to be absent.
  const AccessNode* node(std::string_view label, std::optional<AccessRole> role = std::nullopt) const {
    for (const AccessNode& n : nodes_)
      if (n.label == label && (!role || n.role == *role)) return &n;
    return nullptr;
  }
  // The node, or a failure and an empty node when the frame did not describe it.
  const AccessNode& at(std::string_view label, std::optional<AccessRole> role = std::nullopt) const {
    // Static, so the returned reference stays valid after a failure and the test can go on with an
    // empty node.
    static const AccessNode missing;
    if (const AccessNode* n = node(label, role)) return *n;
    ADD_FAILURE() << "no accessible node \"" << label << "\"";
    return missing;
  }
  static ImVec2 centre(const AccessNode& n) { return ImVec2((n.min.x + n.max.x) * 0.5f, (n.min.y + n.max.y) * 0.5f); }
  // A null node maps to (-1, -1), a point off every widget, so a missing node makes the click miss
  // instead of crashing.
  static ImVec2 centre(const AccessNode* n) { return n ? centre(*n) : ImVec2(-1, -1); }

  // Key down in one frame and up in the next, so the widget sees a full press and release.
  void press(ImGuiKey key) {
    ImGui::GetIO().AddKeyEvent(key, true);
    draw();
    ImGui::GetIO().AddKeyEvent(key, false);
    draw();
  }
  // The pointer moves in its own frame first, so the widget is already hovered when the button
  // goes down. Down and up then take one frame each.
  void click(ImVec2 at) {
    chosen_ = PlayerAction::none();
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(at.x, at.y);
    draw();
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
    draw();
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
    draw();
    draw();  // the frame that shows what the click changed
  }
  // The characters go to whichever widget has keyboard focus and are consumed in the next frame.
  void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    draw();
  }
  // Clicks into the field and replaces its text.
  void edit_field(const char* label, const char* text) {
    // Draws first so nodes_ holds the current layout before the field is looked up.
    draw();
    const AccessNode* f = node(label, AccessRole::TextField);
    ASSERT_NE(f, nullptr) << label;
    click(centre(f));
    // Select everything and type over it.
    ImGuiIO& io = ImGui::GetIO();
    // Holding Ctrl+A for one frame selects the whole field, so the typed text replaces its
    // contents instead of being inserted.
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    io.AddKeyEvent(ImGuiKey_A, true);
    draw();
    io.AddKeyEvent(ImGuiKey_A, false);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    draw();
    type(text);
  }

  Palette palette_ = Palette::for_theme(settings::Theme::Dark);
  MediaInfo media_;
  Player player_;
  SegmentList list_;
  bool list_present_ = true;
  PlayerAction action_;  // of the last frame
  PlayerAction chosen_;  // the last one chosen, during the last click
  std::vector<AccessNode> nodes_;
};

TEST_F(WorkspaceFrames, TypingATimeAndPressingEnterCommitsIt) {
  edit_field("Конец", "00:00:30.000");
  EXPECT_EQ(list_.segments[0].end_text, "00:00:30.000");
  EXPECT_EQ(list_.segments[0].end_ms, std::nullopt);  // pending until the field loses focus
  press(ImGuiKey_Enter);
  // Enter commits the field: the text is parsed into 30000 ms and the pending text is cleared.
  EXPECT_EQ(list_.segments[0].end_ms, 30000u);
  EXPECT_EQ(list_.segments[0].end_text, std::nullopt);
  draw();
  EXPECT_EQ(at("Конец", AccessRole::TextField).text, "00:00:30.000");

  // The end typed as the duration is stored as absent.
  edit_field("Конец", "00:01:00.000");
  press(ImGuiKey_Enter);
  EXPECT_EQ(list_.segments[0].end_ms, std::nullopt);
  EXPECT_EQ(list_.segments[0].end_text, std::nullopt);
}

TEST_F(WorkspaceFrames, EscapeRestoresTheStoredValue) {
  list_.segments[0].start_ms = 5000;
  // "12:3" does not fit HH:MM:SS.mmm, so it stays pending text.
  edit_field("Начало", "12:3");
  EXPECT_EQ(list_.segments[0].start_text, "12:3");
  press(ImGuiKey_Escape);
  EXPECT_EQ(list_.segments[0].start_text, std::nullopt);
  EXPECT_EQ(list_.segments[0].start_error, std::nullopt);
  EXPECT_EQ(list_.segments[0].start_ms, 5000u);
  draw();
  // With no pending text, the field shows the stored bound formatted as HH:MM:SS.mmm.
  EXPECT_EQ(at("Начало", AccessRole::TextField).text, "00:00:05.000");
}

TEST_F(WorkspaceFrames, ABadTimeShowsTheErrorLineUntilEditedAgain) {
  edit_field("Начало", "12:3");
  // Tab moves the focus on: a commit like Enter.
  press(ImGuiKey_Tab);
  // A failed commit stores the error but keeps the pending text, so the user can correct it.
  EXPECT_EQ(list_.segments[0].start_error, "Начало: введите время в формате HH:MM:SS.mmm.");
  EXPECT_EQ(list_.segments[0].start_text, "12:3");
  draw();
  EXPECT_NE(node("Начало: введите время в формате HH:MM:SS.mmm.", AccessRole::Label), nullptr);
  // Editing again clears the error even though "12:34" has not been committed yet.
  edit_field("Начало", "12:34");
  EXPECT_EQ(list_.segments[0].start_error, std::nullopt);
  // A click elsewhere commits too: a valid start now.
  edit_field("Начало", "00:00:10.000");
  click(ImVec2(1270, 790));
  EXPECT_EQ(list_.segments[0].start_ms, 10000u);
  EXPECT_EQ(list_.segments[0].start_text, std::nullopt);
}

TEST_F(WorkspaceFrames, AFrameWithoutADurationClearsPendingStateAndDisablesTheFields) {
  // Sets pending text on one bound and an error on the other. A frame without a duration must
  // reset both to a default Segment.
  list_.segments[0].start_text = "00:00:01.000";
  list_.segments[0].end_error = "Конец: должен быть позже начала.";
  media_ = video(std::nullopt);
  draw();
  EXPECT_EQ(list_.segments[0], Segment{});
  EXPECT_FALSE(at("Начало", AccessRole::TextField).enabled);
  // The end field shows "—" without a duration, the same text readout_duration_text gives for no
  // duration.
  EXPECT_EQ(at("Конец", AccessRole::TextField).text, "—");
  EXPECT_FALSE(at("Поставить начало по текущей позиции").enabled);
}

TEST_F(WorkspaceFrames, ThePositionButtonSetsTheBound) {
  // The position (45000) lies after the end (30000), so setting the start from it is refused with
  // an error and the start stays at 0.
  player_.position_ms = 45000;
  list_.segments[0].end_ms = 30000;
  draw();
  click(centre(at("Поставить начало по текущей позиции")));
  EXPECT_EQ(list_.segments[0].start_error, "Начало: должно быть раньше конца.");
  EXPECT_EQ(list_.segments[0].start_ms, 0u);
  // At 25 fps a frame lasts 40 ms. Position 45000 starts the frame 45000..45040, and the end is
  // stored at its middle, 45020.
  click(centre(at("Поставить конец по текущей позиции")));
  EXPECT_EQ(list_.segments[0].end_ms, 45020u) << "the end keeps the frame on screen (45.000 s at 25 fps): its middle";
}

TEST_F(WorkspaceFrames, ADragOnTheTimelineSeeksEveryFrame) {
  draw();
  const AccessNode tl = at(kTimelineAccessName, AccessRole::Slider);
  EXPECT_TRUE(tl.enabled);
  // Rebuilds the track from the slider's accessible rectangle at 1 pixel per point, so pointer x
  // values map onto positions the same way the widget maps them.
  const TimelineTrack track = timeline_track(tl.min, tl.max, 1.0f);
  ImGuiIO& io = ImGui::GetIO();
  // A quarter of the way along 60000 ms gives 15000. Hovering alone chooses nothing.
  io.AddMousePosEvent(track.left + track.width * 0.25f, tl.min.y + 20);
  draw();
  EXPECT_EQ(action_.kind, Kind::None);
  // Pressing the button on the bar seeks in that same frame. The pointer does not have to move
  // first.
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  draw();
  EXPECT_EQ(action_, PlayerAction::seek(15000));
  io.AddMousePosEvent(track.left + track.width * 0.5f, tl.min.y + 20);
  draw();
  EXPECT_EQ(action_, PlayerAction::seek(30000));
  // Beyond the right end: the duration.
  io.AddMousePosEvent(tl.max.x + 100, tl.min.y + 20);
  draw();
  EXPECT_EQ(action_, PlayerAction::seek(60000));
  // Released off the bar: the drag is over and nothing more is chosen.
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  draw();
  EXPECT_EQ(action_.kind, Kind::None);
  // A click without a drag seeks too.
  click(ImVec2(track.left + track.width * 0.75f, tl.min.y + 20));
  EXPECT_EQ(chosen_, PlayerAction::seek(45000));
  draw();
  EXPECT_EQ(action_.kind, Kind::None);
}

TEST_F(WorkspaceFrames, LeftAndRightStepWhileTheTimelineHasFocus) {
  player_.position_ms = 10000;
  draw();
  const AccessNode tl = at(kTimelineAccessName, AccessRole::Slider);
  click(centre(tl));  // focuses it (and seeks to the middle)
  // Draws do not move player_, so the position is set again and the arrow steps count from 10000.
  player_.position_ms = 10000;
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(ImGuiKey_RightArrow, true);
  draw();
  // One arrow press steps 1000 ms: 10000 + 1000 = 11000.
  EXPECT_EQ(action_, PlayerAction::seek(11000));
  // Held down: key repeat gives one step per repeating frame.
  int repeats = 0;
  // The exact number of repeats depends on the key-repeat delay and rate against the frame time,
  // so the check only asks for more than five.
  for (int i = 0; i < 60; ++i) {
    draw();
    if (action_.kind == Kind::Seek) ++repeats;
  }
  EXPECT_GT(repeats, 5);
  io.AddKeyEvent(ImGuiKey_RightArrow, false);
  draw();
  io.AddKeyEvent(ImGuiKey_LeftArrow, true);
  draw();
  EXPECT_EQ(action_, PlayerAction::seek(9000));
  io.AddKeyEvent(ImGuiKey_LeftArrow, false);
  draw();
  // The arrows kept the focus on the timeline.
  press(ImGuiKey_LeftArrow);
  // A step of −1000 from 400 ms stops at 0 instead of wrapping the unsigned value.
  player_.position_ms = 400;
  io.AddKeyEvent(ImGuiKey_LeftArrow, true);
  draw();
  EXPECT_EQ(action_, PlayerAction::seek(0));
  io.AddKeyEvent(ImGuiKey_LeftArrow, false);
  draw();
}

TEST_F(WorkspaceFrames, TheTimelineIsInertWithoutADuration) {
  media_ = video(std::nullopt);
  player_.position_ms = 5000;
  draw();
  const AccessNode tl = at(kTimelineAccessName, AccessRole::Slider);
  // Without a duration the slider is disabled and reports 0 even though the position is 5000.
  EXPECT_FALSE(tl.enabled);
  EXPECT_EQ(tl.value, 0.0);
  // timeline_seek returns nothing without a duration, so neither the click nor the arrow yields an
  // action.
  click(centre(tl));
  EXPECT_EQ(action_.kind, Kind::None);
  press(ImGuiKey_RightArrow);
  EXPECT_EQ(action_.kind, Kind::None);
  // The accessible value is the capped position in seconds.
  media_ = video(4000);
  draw();
  // The 5000 ms position is capped to the 4000 ms duration: 4.0 s.
  EXPECT_EQ(at(kTimelineAccessName, AccessRole::Slider).value, 4.0);
}

TEST_F(WorkspaceFrames, ChipsToolbarAndHeader) {
  // Three segments with the middle one selected (index 1), and the player at 7000 ms.
  list_.segments = {Segment{}, Segment{}, Segment{}};
  list_.segments[1].start_ms = 1000;
  list_.segments[2].start_ms = 2000;
  list_.selected = 1;
  player_.position_ms = 7000;
  draw();
  // The header counts from 1: index 1 is "2 of 3".
  EXPECT_NE(node("Выбран отрезок 2 из 3", AccessRole::Label), nullptr);
  // The third chip has no end, so its end and length come from the 60000 ms duration: 60000 − 2000
  // = 58000 → 00:00:58.000.
  const AccessNode chip = at("Отрезок 3 из 3. 00:00:02.000 — 00:01:00.000. Длительность 00:00:58.000.");
  EXPECT_EQ(chip.selected, false);
  (void)take_next_frame_request();
  click(centre(chip));
  EXPECT_EQ(list_.selected, 2u);
  // The edit was applied after the list was drawn: one more frame shows it.
  EXPECT_TRUE(take_next_frame_request());
  EXPECT_FALSE(take_next_frame_request());
  // The last chip is now selected, so "already last" is disabled.
  EXPECT_FALSE(at("Отрезок уже последний").enabled);
  // Moving the selected segment earlier swaps it with its neighbour, and the selection follows it
  // to index 1.
  click(centre(at("Переместить раньше в списке")));
  EXPECT_EQ(list_.selected, 1u);
  EXPECT_EQ(list_.segments[1].start_ms, 2000u);
  // The new segment is appended, starts at the player position (7000) and becomes selected.
  click(centre(at("Добавить отрезок")));
  ASSERT_EQ(list_.segments.size(), 4u);
  EXPECT_EQ(list_.segments[3].start_ms, 7000u);
  EXPECT_EQ(list_.selected, 3u);
  // Deleting the selected last segment (index 3) moves the selection to the new last one, index 2.
  click(centre(at("Удалить текущий отрезок")));
  EXPECT_EQ(list_.segments.size(), 3u);
  EXPECT_EQ(list_.selected, 2u);
}

TEST_F(WorkspaceFrames, ManyChipsDrawOnlyNearTheViewAndTheStripSticksToTheEnd) {
  list_.segments.assign(1000, Segment{});
  list_.selected = 999;
  for (int i = 0; i < 4; ++i) draw();
  // Only chips near the visible part of the strip are laid out, so far fewer than 1000 get drawn.
  EXPECT_LT(segment_chips_drawn(), 60u);
  // At the right end: the last chip is in view, the first is not laid out.
  EXPECT_NE(node("Отрезок 1000 из 1000. 00:00:00.000 — 00:01:00.000. Длительность 00:01:00.000."), nullptr);
  EXPECT_EQ(node("Отрезок 1 из 1000. 00:00:00.000 — 00:01:00.000. Длительность 00:01:00.000."), nullptr);
  // A new chip comes into view.
  click(centre(at("Добавить отрезок")));
  // Two more frames let the new chip be laid out and the strip scroll to it.
  draw();
  draw();
  const AccessNode added = at("Отрезок 1001 из 1001. 00:00:00.000 — 00:01:00.000. Длительность 00:01:00.000.");
  // The new chip's right edge lies on screen horizontally.
  EXPECT_GT(added.max.x, 0);
  EXPECT_LE(added.max.x, ImGui::GetIO().DisplaySize.x);
}

TEST_F(WorkspaceFrames, ControlsWriteTheLastActionOfTheFrame) {
  draw();
  // The end button seeks to the 60000 ms duration and pauses.
  click(centre(at("К концу видео")));
  EXPECT_EQ(chosen_, PlayerAction::seek_and_pause(60000));
  click(centre(at("Воспроизвести")));
  EXPECT_EQ(chosen_, PlayerAction::toggle_play());
  click(centre(at("На кадр назад (приблизительно)")));
  EXPECT_EQ(chosen_, PlayerAction::step_frame(-1));
  // An absent list: no editor, no list.
  list_present_ = false;
  draw();
  EXPECT_EQ(node("Начало", AccessRole::TextField), nullptr);
  EXPECT_EQ(node("Добавить отрезок"), nullptr);
}

TEST(PlayerControls, TheTablePerPlayerState) {
  struct Want {
    bool start, prev, play, next, end, sound;
  };
  struct Case {
    const char* what;
    MediaInfo media;
    Want want;
  };
  // A NaN rate is tested beside a missing and a zero one; all three disable only the frame steps.
  const double nan = std::nan("");
  const Case cases[] = {
      {"everything", video(60000), {true, true, true, true, true, true}},
      {"no duration", video(std::nullopt), {false, false, true, false, false, true}},
      {"duration 0 (not seekable)", video(0), {true, true, true, true, true, true}},
      {"no frame rate", video(60000, std::nullopt), {true, false, true, false, true, true}},
      {"a NaN frame rate", video(60000, nan), {true, false, true, false, true, true}},
      {"a zero frame rate", video(60000, 0.0), {true, false, true, false, true, true}},
      {"no sound", video(60000, 25.0, false), {true, true, true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a duration, value_or(0) passes 0. The "no duration" and "duration 0" rows still
    // differ, so the enabled states come from player_flags and not from this value.
    const auto b = player_control_buttons(player_flags(c.media), false, false, c.media.duration_ms.value_or(0));
    ASSERT_EQ(b.size(), 6u);
    // Button order: start, previous frame, play, next frame, end, sound.
    const bool got[] = {b[0].enabled, b[1].enabled, b[2].enabled, b[3].enabled, b[4].enabled, b[5].enabled};
    const bool want[] = {c.want.start, c.want.prev, c.want.play, c.want.next, c.want.end, c.want.sound};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], want[i]) << b[static_cast<std::size_t>(i)].text;
  }
  // Texts, icons and requests.
  auto b = player_control_buttons(player_flags(video(60000)), false, false, 60000);
  EXPECT_EQ(b[0].text, "К началу видео");
  EXPECT_STREQ(b[0].icon, "player-skip-back-filled");
  EXPECT_EQ(b[0].action, PlayerAction::seek_and_pause(0));
  EXPECT_EQ(b[1].action, PlayerAction::step_frame(-1));
  EXPECT_EQ(b[2].text, "Воспроизвести");
  EXPECT_STREQ(b[2].icon, "player-play-filled");
  EXPECT_TRUE(b[2].selected_look);
  EXPECT_EQ(b[3].text, "На кадр вперёд (приблизительно)");
  EXPECT_EQ(b[4].action, PlayerAction::seek_and_pause(60000));
  EXPECT_EQ(b[5].text, "Выключить звук");
  EXPECT_STREQ(b[5].icon, "volume");
  EXPECT_EQ(b[5].space_before_pt, 6);
  // With both flags true the play button reads "Пауза", the sound button reads "Включить звук",
  // and with duration 0 the end button seeks to 0.
  b = player_control_buttons(player_flags(video(0)), true, true, 0);
  EXPECT_EQ(b[2].text, "Пауза");
  EXPECT_STREQ(b[2].icon, "player-pause-filled");
  EXPECT_EQ(b[4].action, PlayerAction::seek_and_pause(0));
  EXPECT_EQ(b[5].text, "Включить звук");
  EXPECT_STREQ(b[5].icon, "volume-off");

  // Each button keeps one widget id in every state, so it keeps the keyboard focus
  // when its icon and text change; no two share one.
  const auto idle = player_control_buttons(player_flags(video(60000)), false, false, 60000);
  const auto busy = player_control_buttons(player_flags(video(60000)), true, true, 60000);
  for (std::size_t i = 0; i < idle.size(); ++i) {
    EXPECT_STRNE(idle[i].id, "") << i;
    EXPECT_STREQ(idle[i].id, busy[i].id) << i;
    for (std::size_t j = i + 1; j < idle.size(); ++j) EXPECT_STRNE(idle[i].id, idle[j].id) << i << " " << j;
  }

  EXPECT_EQ(readout_duration_text(std::nullopt), "—");
  // 1 h (3600000) + 2 min (120000) + 3 s (3000) + 4 ms = 3723004.
  EXPECT_EQ(readout_duration_text(3723004), "01:02:03.004");
  // The wide layout starts at exactly 700 points, inclusive.
  EXPECT_TRUE(workspace_body_wide(700.0f));
  EXPECT_FALSE(workspace_body_wide(699.9f));
}

}  // namespace
}  // namespace velko::ui
