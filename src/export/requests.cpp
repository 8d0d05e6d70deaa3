/*
 * Turns probed media and the user's export settings into ExportItem and JoinPlan records and
 * queues them as export jobs. make_item holds the per-segment checks and the codec mapping that
 * both build_export_item overloads share. check_join_sources validates a join and picks between a
 * stream-copy join and an encoding one, and av1_possible repeats its AV1 rule so that the choice
 * can be offered before a join is requested. The queue_* functions do their checks, including name
 * templates, before calling enqueue_export_job, and they report each problem as a sentence for the
 * user through Result or Status.
 */
#include "export/requests.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "media/join_key.hpp"

namespace velko::exporting {

namespace {

constexpr std::string_view kNoSegments = "Добавьте отрезок для экспорта.";
constexpr std::string_view kAv1Unavailable = "AV1 недоступен для выбранного размера: нет подходящего кодировщика.";

std::string unknown_duration(const media::MediaInfo& m) {
  return fmt::format("У видео «{}» длительность неизвестна или равна нулю.", m.file_name);
}

// Exact, case-sensitive match, so a probe that reports "mp4" in lower case would not match the
// "MP4" entry.
bool one_of(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

}  // namespace

namespace {

Result<ExportItem> make_item(const media::MediaInfo& media, std::uint64_t start_ms, std::uint64_t end_ms,
                             const ExportSettings& settings, bool svt_listed, bool aom_listed,
                             const std::optional<bool>& avx2) {
  // An absent duration fails here, before any range check, because the range check needs the
  // value.
  if (!media.duration_ms) return fail("Длительность видео неизвестна.");
  // The end may equal the duration. For a 10 000 ms video, 9 000–10 000 passes, while 5 000–5 000
  // (empty) and 0–10 001 (past the end) fail. A zero duration therefore always fails.
  if (start_ms >= end_ms || end_ms > *media.duration_ms) return fail("Проверьте начало и конец отрезка.");

  VideoCodec codec = VideoCodec::Copy;
  switch (settings.codec) {
    case CodecChoice::Copy:
      codec = VideoCodec::Copy;
      break;
    case CodecChoice::H264:
      codec = VideoCodec::H264;
      break;
    case CodecChoice::Av1:
      // avx2 is passed on only when the caller supplied it; otherwise the overload of
      // choose_av1_encoder without it decides.
      auto choice = avx2 ? media::choose_av1_encoder(svt_listed, aom_listed, media.width, media.height, *avx2)
                         : media::choose_av1_encoder(svt_listed, aom_listed, media.width, media.height);
      switch (choice) {
        case media::Av1Encoder::Svt:
          codec = VideoCodec::Av1Svt;
          break;
        case media::Av1Encoder::Aom:
          codec = VideoCodec::Av1Aom;
          break;
        // No fallback to H.264 or Copy: the whole item fails, and the user has to pick another
        // codec.
        case media::Av1Encoder::None:
          return fail("В этой сборке FFmpeg нет подходящего кодировщика AV1.");
      }
      break;
  }

  ExportItem item;
  item.frame_rate = media.frame_rate;
  item.source = media.path;
  item.output_dir = resolve_output_dir(settings, media.path);
  item.start_ms = start_ms;
  item.end_ms = end_ms;
  item.video_stream = media.video_stream;
  item.width = media.width;
  item.height = media.height;
  // This uses the user's CodecChoice, not the mapped codec, so every H.264 or AV1 item gets false,
  // and only Copy can need Matroska.
  item.matroska = needs_matroska(media, settings.codec);
  item.quality = settings.quality;
  item.codec = codec;
  return item;
}

}  // namespace

Result<ExportItem> build_export_item(const media::MediaInfo& media, std::uint64_t start_ms, std::uint64_t end_ms,
                                     const ExportSettings& settings, bool svt_listed, bool aom_listed) {
  return make_item(media, start_ms, end_ms, settings, svt_listed, aom_listed, std::nullopt);
}

Result<ExportItem> build_export_item(const media::MediaInfo& media, std::uint64_t start_ms, std::uint64_t end_ms,
                                     const ExportSettings& settings, bool svt_listed, bool aom_listed, bool avx2) {
  return make_item(media, start_ms, end_ms, settings, svt_listed, aom_listed, avx2);
}

bool needs_matroska(const media::MediaInfo& media, CodecChoice codec) {
  if (codec != CodecChoice::Copy) return false;
  // Example: a .mkv source (container not MP4, M4V or MOV) under Copy needs Matroska. A MOV file
  // with h264 video and aac audio does not.
  if (!one_of(media.container, {"MP4", "M4V", "MOV"})) return true;
  if (!one_of(media.video_codec, {"h264", "hevc", "av1", "vp9", "mpeg4"})) return true;
  // A source with no audio streams skips this loop, so video alone decides.
  for (const auto& a : media.audio_codecs)
    if (!one_of(a, {"aac", "mp3", "ac3", "eac3", "alac"})) return true;
  return false;
}

std::filesystem::path resolve_output_dir(const ExportSettings& settings, const std::filesystem::path& source) {
  std::filesystem::path folder = source.parent_path();
  // A bare file name such as "clip.mp4" has no parent, so results go to "." and the VelkoFolder
  // case gives "./Velko".
  if (folder.empty()) folder = ".";
  switch (settings.output.kind) {
    case OutputLocation::Kind::NextToVideo:
      return folder;
    case OutputLocation::Kind::VelkoFolder:
      return folder / "Velko";
    case OutputLocation::Kind::Custom:
      // The source folder is ignored here, and the stored path is returned unchanged, even when it
      // is relative.
      return settings.output.custom;
  }
  // Reached only for a Kind value outside the three enumerators.
  return folder;
}

bool av1_possible(const std::vector<const media::MediaInfo*>& videos, bool svt_listed, bool aom_listed) {
  return av1_possible(videos, svt_listed, aom_listed, media::cpu_has_avx2());
}

bool av1_possible(const std::vector<const media::MediaInfo*>& videos, bool svt_listed, bool aom_listed, bool avx2) {
  // Only the first video is judged, and a single video is accepted, unlike check_join_sources.
  if (videos.empty() || videos.front()->width == 0 || videos.front()->height == 0) return false;
  const media::PixelSize frame = media::square_pixel_size(*videos.front());
  std::uint32_t w = join_plan_dimension(frame.width);
  std::uint32_t h = join_plan_dimension(frame.height);
  // This is the same rule as the Av1 case of check_join_sources, applied to the rounded plan size.
  // A 1920×1080 frame may use SVT. A 64×40 frame (40 ≤ 63) can only get AOM, so the answer then
  // rests on aom_listed alone.
  if (w > 63 && h > 63 && svt_listed && avx2) return true;
  return aom_listed;
}

Result<JoinPlan> check_join_sources(const std::vector<const media::MediaInfo*>& videos,
                                    const ExportSettings& settings, bool svt_listed, bool aom_listed) {
  return check_join_sources(videos, settings, svt_listed, aom_listed, media::cpu_has_avx2());
}

Result<JoinPlan> check_join_sources(const std::vector<const media::MediaInfo*>& videos,
                                    const ExportSettings& settings, bool svt_listed, bool aom_listed, bool avx2) {
  // Checked before first is dereferenced, so an empty list never reaches front().
  if (videos.size() < 2) return fail("Для склейки нужно выбрать минимум два видео.");
  const media::MediaInfo& first = *videos.front();
  if (first.width == 0 || first.height == 0) return fail("Не удалось определить размер первого видео.");

  JoinPlan plan;
  // The joined video has square pixels and the first video's shape on screen;
  // the others are fitted into it by their own shapes.
  const media::PixelSize frame = media::square_pixel_size(first);
  plan.width = join_plan_dimension(frame.width);
  plan.height = join_plan_dimension(frame.height);
  plan.total_ms = 0;
  for (const media::MediaInfo* v : videos) {
    if (!v->duration_ms || *v->duration_ms == 0) return fail(unknown_duration(*v));
    // Guards the addition against wrapping: with total_ms at UINT64_MAX − 5, a 6 ms video fails
    // while a 5 ms one still fits.
    if (*v->duration_ms > UINT64_MAX - plan.total_ms) return fail("Слишком большая общая длительность склейки.");
    plan.total_ms += *v->duration_ms;
    // Inputs keep the caller's order, and has_audio is true when the probe listed any audio codec.
    plan.inputs.push_back(JoinInput{v->path, *v->duration_ms, v->video_stream, !v->audio_codecs.empty()});
  }
  plan.any_audio = std::any_of(plan.inputs.begin(), plan.inputs.end(), [](const JoinInput& i) { return i.has_audio; });

  switch (settings.codec) {
    case CodecChoice::Copy:
      // A stream-copy join needs every source to share one stream format; otherwise the user is
      // pointed to an encoding codec.
      if (!media::same_stream_format(videos))
        return fail(
            "Быстрая склейка невозможна: исходники различаются форматом, кодеками или параметрами потоков. "
            "Выберите H.264 или AV1.");
      plan.codec = VideoCodec::Copy;
      break;
    case CodecChoice::H264:
      plan.codec = VideoCodec::H264;
      break;
    case CodecChoice::Av1:
      // SVT needs both plan sides above 63, the encoder listed and AVX2. AOM is the fallback
      // whenever it is listed.
      if (plan.width > 63 && plan.height > 63 && svt_listed && avx2)
        plan.codec = VideoCodec::Av1Svt;
      else if (aom_listed)
        plan.codec = VideoCodec::Av1Aom;
      else
        return fail(std::string(kAv1Unavailable));
      break;
  }

  plan.frame_rate = join_plan_frame_rate(first.frame_rate);
  // Matroska is considered only for a copy join, and then one source that needs it is enough.
  // Encoded joins stay false.
  plan.matroska = plan.codec == VideoCodec::Copy &&
                  std::any_of(videos.begin(), videos.end(),
                              [](const media::MediaInfo* v) { return needs_matroska(*v, CodecChoice::Copy); });
  return plan;
}

Status queue_segment_export(ExportQueue& queue, const media::Tools& tools, const std::string& title,
                            std::vector<ExportItem> items, const ExportSettings& settings) {
  if (items.empty()) return fail(std::string(kNoSegments));
  // A single segment becomes one trim job named as a cut, ignoring one_file and the name template.
  if (items.size() == 1) {
    enqueue_export_job(queue, tools, title, ExportRequest{std::move(items[0]), {}, {}, {}, NameSpec::cut()});
    return {};
  }
  // The first segment travels as item and the rest in items, so the join keeps the segments'
  // order.
  if (settings.one_file) {
    ExportItem first = std::move(items[0]);
    items.erase(items.begin());
    enqueue_export_job(queue, tools, title, ExportRequest{std::move(first), std::move(items), {}, {}, NameSpec::joined()});
    return {};
  }
  // Every name is rendered before anything is queued, so a bad template queues no job at all.
  std::vector<NameSpec> names;
  for (std::uint64_t i = 1; i <= items.size(); ++i) {
    // Numbers run from 1, and every name is built from the first item's source, so all segments
    // are named after one video.
    auto name = render_name_template(settings.name_template, items[0].source, i);
    if (!name) return name.failure();
    names.push_back(std::move(name.value()));
  }
  // Each job's title gets the segment's 1-based number, e.g. "title · Отрезок 2" for the second.
  for (std::size_t i = 0; i < items.size(); ++i)
    enqueue_export_job(queue, tools, fmt::format("{} · Отрезок {}", title, i + 1),
                       ExportRequest{std::move(items[i]), {}, {}, {}, std::move(names[i])});
  return {};
}

Status queue_split(ExportQueue& queue, const media::Tools& tools, const media::MediaInfo& media,
                   std::uint64_t part_ms, const ExportSettings& settings, bool svt_listed, bool aom_listed) {
  if (part_ms == 0) return fail("Длительность части должна быть больше нуля.");
  if (!media.duration_ms || *media.duration_ms == 0) return fail(unknown_duration(media));
  // The item spans the whole video, 0 to its duration, and goes through the overload without avx2.
  auto item = build_export_item(media, 0, *media.duration_ms, settings, svt_listed, aom_listed);
  if (!item) return item.failure();
  // Only checks the template now; the parts are named when they are saved.
  if (auto name = render_name_template(settings.name_template, media.path, 1); !name) return name.failure();
  enqueue_export_job(queue, tools, fmt::format("Разделение · {}", media.file_name),
                     ExportRequest{std::move(item.value()), {}, {}, SplitSpec{settings.name_template, part_ms},
                                   NameSpec::cut_numbered(1)});
  return {};
}

Status queue_join_videos(ExportQueue& queue, const media::Tools& tools,
                         const std::vector<const media::MediaInfo*>& videos, const ExportSettings& settings,
                         bool svt_listed, bool aom_listed) {
  return queue_join_videos(queue, tools, videos, settings, svt_listed, aom_listed, media::cpu_has_avx2());
}

Status queue_join_videos(ExportQueue& queue, const media::Tools& tools,
                         const std::vector<const media::MediaInfo*>& videos, const ExportSettings& settings,
                         bool svt_listed, bool aom_listed, bool avx2) {
  // The plan is checked first, so an invalid join queues nothing.
  auto plan = check_join_sources(videos, settings, svt_listed, aom_listed, avx2);
  if (!plan) return plan.failure();
  const media::MediaInfo& first = *videos.front();
  if (!first.duration_ms || *first.duration_ms == 0) return fail(unknown_duration(first));

  // The request's item describes the first video in full, from 0 to its duration.
  ExportItem item;
  item.frame_rate = first.frame_rate;
  item.source = first.path;
  item.output_dir = resolve_output_dir(settings, first.path);
  item.start_ms = 0;
  item.end_ms = *first.duration_ms;
  item.video_stream = first.video_stream;
  item.width = first.width;
  item.height = first.height;
  // Matroska and codec come from the join plan, not from needs_matroska or make_item, so they
  // match what the plan decided for all sources.
  item.matroska = plan->matroska;
  item.quality = settings.quality;
  item.codec = plan->codec;
  enqueue_export_job(queue, tools, fmt::format("Склейка · {}", first.file_name),
                     ExportRequest{std::move(item), {}, std::move(plan.value()), {}, NameSpec::merged()});
  return {};
}

Result<std::uint64_t> queue_auto_export(ExportQueue& queue, const media::Tools& tools, const std::string& title,
                                        std::vector<ExportItem> items) {
  if (items.empty()) return fail(std::string(kNoSegments));
  ExportItem first = std::move(items[0]);
  items.erase(items.begin());
  // One item gives a trim named as a cut, and more than one gives a single join named as joined.
  // The value returned is the id that enqueue_export_job gives back.
  NameSpec name = items.empty() ? NameSpec::cut() : NameSpec::joined();
  return enqueue_export_job(queue, tools, title, ExportRequest{std::move(first), std::move(items), {}, {}, name});
}

}  // namespace velko::exporting
