/*
 * Checks the pure rules behind the export window: which segment lists are valid, when AV1 and
 * export are available, and the labels, hovers and enabled flags of each settings row. It also
 * checks the folder line, parsing and presets for the split interval, and the main button state
 * with its reason in each mode. Most tests are tables of cases run in one loop, and each case
 * streams a label or its inputs into the failure message so a failing row can be told apart. The
 * functions take plain values and return values, so no test depends on another.
 */
#include "ui/export/export_rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/os.hpp"

namespace velko::ui {
namespace {

using exporting::CodecChoice;
using exporting::OutputLocation;
using platform::path_from_utf8;

// Builds a Segment from stored start and end times in milliseconds, plus optional pending texts;
// an absent text means the field has no unsaved edit.
Segment seg(std::uint64_t start, std::optional<std::uint64_t> end, std::optional<std::string> start_text = {},
            std::optional<std::string> end_text = {}) {
  Segment s;
  s.start_ms = start;
  s.end_ms = end;
  s.start_text = std::move(start_text);
  s.end_text = std::move(end_text);
  return s;
}

// The cases pin these rules. An empty list is valid with or without a duration. An absent end
// means the video duration, so it needs one. The end may equal the duration but not pass it, and
// start must be strictly before end. A pending text replaces its stored value: 9000 from the text
// against end 8000 fails, while stored 9000 with pending 1000 passes. A pending text that does not
// parse fails, and one bad segment fails the whole list.
TEST(SegmentsValid, PendingTextsDurationAndEmptyList) {
  struct Case {
    const char* what;
    std::vector<Segment> segments;
    std::optional<std::uint64_t> duration;
    bool valid;
  };
  const Case cases[] = {
      {"no segments, with a duration", {}, 60000, true},
      {"no segments, without a duration", {}, std::nullopt, true},
      {"one segment, no duration", {seg(0, std::nullopt)}, std::nullopt, false},
      {"absent end is the duration", {seg(0, std::nullopt)}, 60000, true},
      {"end equal to the duration", {seg(1000, 60000)}, 60000, true},
      {"end past the duration", {seg(1000, 60001)}, 60000, false},
      {"start equal to end", {seg(5000, 5000)}, 60000, false},
      {"start after the duration, no end", {seg(70000, std::nullopt)}, 60000, false},
      {"pending start wins", {seg(5000, 8000, "00:00:09.000")}, 60000, false},
      {"pending start fixes the stored one", {seg(9000, 8000, "00:00:01.000")}, 60000, true},
      {"pending end that does not parse", {seg(0, 8000, {}, "1:00")}, 60000, false},
      {"pending end over an absent end", {seg(0, std::nullopt, {}, "00:00:30.000")}, 60000, true},
      {"one bad segment of two", {seg(0, 1000), seg(2000, 1000)}, 60000, false},
      {"two good segments", {seg(0, 1000), seg(2000, std::nullopt)}, 60000, true},
  };
  // The case label goes into the failure message, since all cases share one line.
  for (const auto& c : cases) EXPECT_EQ(segments_valid(c.segments, c.duration), c.valid) << c.what;
}

// The cases show that aom alone works even at 16x16 without AVX2. svt alone needs AVX2 and at
// least 64 in both width and height, since 63x64 and 64x63 fail. With no encoder the answer is
// false, and with both encoders 32x32 passes.
TEST(Av1Available, FollowsTheEncoderChoiceForTheSize) {
  struct Case {
    bool svt, aom;
    std::uint32_t w, h;
    bool avx2, want;
  };
  const Case cases[] = {
      {false, true, 16, 16, false, true},   {true, false, 64, 64, true, true},
      {true, false, 63, 64, true, false},   {true, false, 64, 63, true, false},
      {true, false, 1920, 1080, false, false}, {false, false, 1920, 1080, true, false},
      {true, true, 32, 32, true, true},
  };
  // The failure message lists the encoder flags, size and AVX2 flag, because the cases carry no
  // label.
  for (const auto& c : cases)
    EXPECT_EQ(av1_available(media::EncoderSet{c.svt, c.aom}, c.w, c.h, c.avx2), c.want)
        << c.svt << c.aom << " " << c.w << "x" << c.h << " avx2 " << c.avx2;
}

// A false first argument blocks every codec. Only AV1 also depends on the last flag.
TEST(ExportAvailable, Av1NeedsAnEncoder) {
  EXPECT_TRUE(export_available(true, CodecChoice::Copy, false));
  EXPECT_TRUE(export_available(true, CodecChoice::H264, false));
  EXPECT_FALSE(export_available(true, CodecChoice::Av1, false));
  EXPECT_TRUE(export_available(true, CodecChoice::Av1, true));
  // Each codec is checked with the AV1 flag set, so only the first argument can make these fail.
  for (auto c : {CodecChoice::Copy, CodecChoice::H264, CodecChoice::Av1}) EXPECT_FALSE(export_available(false, c, true));
}

TEST(CodecRow, ChoicesAndNotesFollowAv1) {
  // Rows come in the order Copy, H.264, AV1. Only the AV1 row changes with availability: it gets
  // another hover and is disabled.
  const auto on = codec_choices(true), off = codec_choices(false);
  EXPECT_EQ(on[0], (RowChoice{"Копировать", "Копировать потоки без перекодирования: быстро и без потери качества.", true}));
  EXPECT_EQ(on[1], (RowChoice{"H.264", "Перекодирование в H.264 с точными границами.", true}));
  EXPECT_EQ(on[2], (RowChoice{"AV1", "Обычно даёт меньший файл. Кодирование дольше, для просмотра нужна поддержка AV1.", true}));
  EXPECT_EQ(off[2], (RowChoice{"AV1", "AV1 недоступен: нет подходящего кодировщика.", false}));
  EXPECT_EQ(off[0], on[0]);
  EXPECT_EQ(off[1], on[1]);

  // The AV1 note keeps this hover whether or not AV1 is available, so it is kept once and used for
  // both checks.
  const std::string av1_hover = "Обычно даёт меньший файл. Кодирование дольше, для просмотра нужна поддержка AV1.";
  EXPECT_EQ(codec_note(CodecChoice::Copy, false),
            (NoteText{"Начало может сдвинуться к ключевому кадру", "Начало может сдвинуться к предыдущему ключевому кадру."}));
  EXPECT_EQ(codec_note(CodecChoice::H264, true), (NoteText{"Точная обрезка и совместимость с большинством плееров",
                                                           "Перекодирование в H.264 с точными границами."}));
  EXPECT_EQ(codec_note(CodecChoice::Av1, true), (NoteText{"Обычно меньше файл, дольше кодирование", av1_hover}));
  // AV1 already set when it became unavailable.
  EXPECT_EQ(codec_note(CodecChoice::Av1, false), (NoteText{"AV1 недоступен: нет подходящего кодировщика.", av1_hover}));
}

// For Copy every quality row is disabled and they all share one hover. For H.264 and AV1 the three
// rows are enabled and each has its own label and hover.
TEST(QualityRow, DisabledWithOneHoverForCopy) {
  for (const auto& c : quality_choices(CodecChoice::Copy)) {
    EXPECT_FALSE(c.enabled);
    EXPECT_EQ(c.hover, "Качество применяется при перекодировании в H.264 или AV1.");
  }
  for (auto codec : {CodecChoice::H264, CodecChoice::Av1}) {
    const auto q = quality_choices(codec);
    EXPECT_EQ(q[0], (RowChoice{"Компактно", "Меньше файл, заметнее сжатие.", true}));
    EXPECT_EQ(q[1], (RowChoice{"Баланс", "Разумный размер и качество.", true}));
    EXPECT_EQ(q[2], (RowChoice{"Высокое", "Лучшее качество, больше файл.", true}));
  }
}

// Every custom folder maps to index 2 whatever its path, here "x". Clicking 0 or 1 returns the new
// location directly.
TEST(FolderRow, ChoicesSelectionAndClicks) {
  const auto f = folder_choices();
  EXPECT_EQ(f[0], (RowChoice{"Рядом с видео", "Сохранить рядом с исходным видео.", true}));
  EXPECT_EQ(f[1], (RowChoice{"В Velko", "Отдельная папка Velko рядом с видео.", true}));
  EXPECT_EQ(f[2], (RowChoice{"Другая…", "Выбрать произвольную папку.", true}));
  EXPECT_EQ(folder_choice_index(OutputLocation::next_to_video()), 0u);
  EXPECT_EQ(folder_choice_index(OutputLocation::velko_folder()), 1u);
  EXPECT_EQ(folder_choice_index(OutputLocation::custom_folder("x")), 2u);
  EXPECT_EQ(folder_choice_clicked(0), OutputLocation::next_to_video());
  EXPECT_EQ(folder_choice_clicked(1), OutputLocation::velko_folder());
  // "Другая…" asks the App for a folder and changes nothing itself.
  EXPECT_EQ(folder_choice_clicked(2), std::nullopt);
}

// The first two options show the folder of the source video, and the custom option shows its own
// path. Both the short line and the hover carry the same path.
TEST(FolderRow, FolderLineWithAndWithoutASource) {
  media::MediaInfo src;
  src.path = path_from_utf8("/videos/trip/clip.mp4");
  ExportSettings s;
  EXPECT_EQ(folder_line(s, &src), (NoteText{"/videos/trip", "/videos/trip"}));
  s.output = OutputLocation::velko_folder();
  // The expected text is built with a path join instead of a literal, so the separator matches
  // what the platform's path join produces.
  const std::string velko = platform::path_to_utf8(path_from_utf8("/videos/trip") / "Velko");
  EXPECT_EQ(folder_line(s, &src), (NoteText{velko, velko}));
  s.output = OutputLocation::custom_folder(path_from_utf8("/out"));
  EXPECT_EQ(folder_line(s, &src), (NoteText{"/out", "/out"}));
  // No source (an empty join list): only a chosen folder shows.
  EXPECT_EQ(folder_line(s, nullptr), (NoteText{"/out", "/out"}));
  // A custom location with an empty path counts as no folder chosen.
  s.output = OutputLocation::custom_folder({});
  EXPECT_EQ(folder_line(s, nullptr), (NoteText{"—", "Папка не выбрана"}));
  s.output = OutputLocation::velko_folder();
  EXPECT_EQ(folder_line(s, nullptr), (NoteText{"—", "Папка не выбрана"}));
  s.output = OutputLocation::next_to_video();
  EXPECT_EQ(folder_line(s, nullptr), (NoteText{"—", "Папка не выбрана"}));
}

// With Copy the result keeps the source container, MP4 or MKV. With H.264 it is MP4 even for an
// MKV source.
TEST(SegmentsMode, ResultContainerAndButton) {
  media::MediaInfo mp4;
  mp4.container = "MP4";
  mp4.video_codec = "h264";
  mp4.audio_codecs = {"aac"};
  media::MediaInfo mkv = mp4;
  mkv.container = "MKV";
  EXPECT_EQ(result_container_label(mp4, CodecChoice::Copy), "MP4");
  EXPECT_EQ(result_container_label(mkv, CodecChoice::Copy), "MKV");
  EXPECT_EQ(result_container_label(mkv, CodecChoice::H264), "MP4");

  // An enabled button carries an empty reason.
  EXPECT_EQ(segments_button(true, CodecChoice::Copy, false), (MainButtonState{true, {}}));
  EXPECT_EQ(segments_button(true, CodecChoice::Av1, true), (MainButtonState{true, {}}));
  EXPECT_EQ(segments_button(false, CodecChoice::Copy, true), (MainButtonState{false, "Экспорт сейчас недоступен."}));
  // The AV1 reason comes first.
  EXPECT_EQ(segments_button(false, CodecChoice::Av1, false),
            (MainButtonState{false, "Выберите другой режим: AV1 недоступен."}));
  EXPECT_EQ(segments_button(true, CodecChoice::Av1, false),
            (MainButtonState{false, "Выберите другой режим: AV1 недоступен."}));

  // The two file-count rows, separate files and one joined file, are both always enabled.
  const auto files = file_count_choices();
  EXPECT_EQ(files[0], (RowChoice{"Отдельные файлы", "Каждый отрезок сохранится отдельным файлом.", true}));
  EXPECT_EQ(files[1], (RowChoice{"Один файл", "Отрезки склеятся в один файл по порядку списка.", true}));
}

// Surrounding spaces and tabs are trimmed, and the hour field takes more than two digits:
// "100:00:00.001" is 100 × 3600000 + 1 = 360000001 ms. Minutes of 60, a minus sign, empty text and
// "10:00" all get the format error. Zero is well formed but gets its own message.
TEST(ParseSplitInterval, ValuesAndErrors) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> ms;
    const char* error;
  };
  const Case cases[] = {
      {"00:10:00.000", 600000, ""},
      {"  00:05:00.000\t", 300000, ""},
      {"000:05:00.000", 300000, ""},
      {"100:00:00.001", 360000001, ""},
      {"00:00:00.000", std::nullopt, "Интервал должен быть больше нуля."},
      {"10:00", std::nullopt, "Укажите интервал в формате HH:MM:SS.mmm."},
      {"", std::nullopt, "Укажите интервал в формате HH:MM:SS.mmm."},
      {"00:60:00.000", std::nullopt, "Укажите интервал в формате HH:MM:SS.mmm."},
      {"-00:01:00.000", std::nullopt, "Укажите интервал в формате HH:MM:SS.mmm."},
  };
  for (const auto& c : cases) {
    const auto r = parse_split_interval(std::string_view(c.text));
    if (c.ms) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.ms) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      // r.error() is only read after ASSERT_FALSE, so a successful result never reaches it.
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  // The default SplitSettings text is ten minutes. The overload that takes the settings parses
  // that text.
  SplitSettings split;
  EXPECT_EQ(split.interval_text, "00:10:00.000");
  EXPECT_EQ(*parse_split_interval(split), 600000u);
}

// The part count rounds up: 1200000 / 600000 = 2, 1200000 / 420000 ≈ 2.86 gives 3, and an interval
// longer than the video gives 1. An unknown or zero duration, or a zero interval, gives a dash
// instead of a number.
TEST(SplitMode, EstimatePresetsAndCanonicalText) {
  const std::uint64_t twenty_min = 1200000;
  EXPECT_EQ(split_estimate(twenty_min, parse_split_interval("00:10:00.000")), "Частей: 2 · последняя может быть короче");
  EXPECT_EQ(split_estimate(twenty_min, parse_split_interval("00:07:00.000")), "Частей: 3 · последняя может быть короче");
  EXPECT_EQ(split_estimate(twenty_min, parse_split_interval("01:00:00.000")), "Частей: 1 · последняя может быть короче");
  EXPECT_EQ(split_estimate(twenty_min, parse_split_interval("00:00:00.000")), "Частей: —");
  EXPECT_EQ(split_estimate(std::nullopt, parse_split_interval("00:10:00.000")), "Частей: —");
  EXPECT_EQ(split_estimate(0, parse_split_interval("00:10:00.000")), "Частей: —");
  EXPECT_EQ(split_estimate(1, parse_split_interval("00:00:00.001")), "Частей: 1 · последняя может быть короче");

  // Presets are matched by the parsed value, not the text, so "000:10:00.000" still selects the
  // ten-minute preset. Seven minutes and unparsable text select none.
  EXPECT_EQ(selected_split_preset(parse_split_interval("00:05:00.000")), 0u);
  EXPECT_EQ(selected_split_preset(parse_split_interval("000:10:00.000")), 1u);
  EXPECT_EQ(selected_split_preset(parse_split_interval("00:30:00.000")), 2u);
  EXPECT_EQ(selected_split_preset(parse_split_interval("00:07:00.000")), std::nullopt);
  EXPECT_EQ(selected_split_preset(parse_split_interval("10:00")), std::nullopt);
  const auto& presets = split_presets();
  EXPECT_EQ(presets[0].label, "5 мин");
  EXPECT_EQ(presets[0].hover, "Интервал 5 минут.");
  EXPECT_EQ(presets[1].label, "10 мин");
  EXPECT_EQ(presets[2].hover, "Интервал 30 минут.");

  // Canonical text drops extra leading zeros in the hours but keeps two digits, and trims spaces.
  // Text that does not parse comes back unchanged.
  EXPECT_EQ(canonical_interval_text("000:10:00.000"), "00:10:00.000");
  EXPECT_EQ(canonical_interval_text(" 00:05:00.000 "), "00:05:00.000");
  EXPECT_EQ(canonical_interval_text("10:00"), "10:00");
  EXPECT_EQ(canonical_interval_text("0123:00:00.000"), "123:00:00.000");
}

TEST(SplitMode, NoteAndButtonReasonsInOrder) {
  const std::uint64_t d = 1200000;
  const auto ok = parse_split_interval("00:10:00.000");
  const auto zero = parse_split_interval("00:00:00.000");
  const auto bad = parse_split_interval("10:00");
  // The duration note wins over any interval problem. A valid interval with a known duration gives
  // no note.
  const NoteText duration_note{"Длительность видео неизвестна — разделение недоступно.",
                               "Для разделения нужна известная положительная длительность исходника."};
  // The zero and format errors share this one hover.
  const std::string format_hover = "Используйте формат HH:MM:SS.mmm; интервал должен быть больше нуля.";
  EXPECT_EQ(split_interval_note(d, ok), std::nullopt);
  EXPECT_EQ(split_interval_note(d, zero), (NoteText{"Интервал должен быть больше нуля.", format_hover}));
  EXPECT_EQ(split_interval_note(d, bad), (NoteText{"Укажите интервал в формате HH:MM:SS.mmm.", format_hover}));
  EXPECT_EQ(split_interval_note(std::nullopt, bad), duration_note);
  EXPECT_EQ(split_interval_note(0, ok), duration_note);

  // Each case points at one of the three parsed results above. The order of reasons is duration
  // first, then interval, then AV1: zero with unavailable AV1 reports the interval. This is unlike
  // segments_button, where the AV1 reason comes first.
  struct Case {
    std::optional<std::uint64_t> duration;
    const Result<std::uint64_t>* interval;
    CodecChoice codec;
    bool av1;
    MainButtonState want;
  };
  const Case cases[] = {
      {d, &ok, CodecChoice::Copy, false, {true, {}}},
      {d, &ok, CodecChoice::Av1, true, {true, {}}},
      {d, &ok, CodecChoice::Av1, false, {false, "AV1 недоступен."}},
      {d, &zero, CodecChoice::Av1, false, {false, "Укажите положительный интервал в формате HH:MM:SS.mmm."}},
      {d, &bad, CodecChoice::Copy, true, {false, "Укажите положительный интервал в формате HH:MM:SS.mmm."}},
      {std::nullopt, &bad, CodecChoice::Av1, false, {false, "Длительность видео неизвестна — разделение недоступно."}},
      {0, &ok, CodecChoice::Copy, true, {false, "Длительность видео неизвестна — разделение недоступно."}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_button(c.duration, *c.interval, c.codec, c.av1), c.want);
}

// The tabs run Segments, Join, Split in screen order. Only the first tab's mode value is checked
// here.
TEST(ModeTabs, LabelsAndHoversInScreenOrder) {
  const auto& tabs = export_mode_tabs();
  EXPECT_EQ(tabs[0].mode, ExportMode::Segments);
  EXPECT_EQ(tabs[0].label, "Отрезки");
  EXPECT_EQ(tabs[0].hover, "Настройки отрезков");
  EXPECT_EQ(tabs[1].label, "Склейка");
  EXPECT_EQ(tabs[1].hover, "Склейка целых видео");
  EXPECT_EQ(tabs[2].label, "Разделение");
  EXPECT_EQ(tabs[2].hover, "Разделение видео на части");
}

}  // namespace
}  // namespace velko::ui
