#pragma once
// From what the user chose to queued export jobs: the items, the checks and
// their messages, and the choice between a fast and an exact join.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "export/queue.hpp"
#include "export/records.hpp"
#include "media/probe.hpp"
#include "media/tools.hpp"

namespace velko::exporting {

// One segment of a video as an item of work, or the sentence saying what is wrong.
Result<ExportItem> build_export_item(const media::MediaInfo& media, std::uint64_t start_ms, std::uint64_t end_ms,
                                     const ExportSettings& settings, bool svt_listed, bool aom_listed);
// The same with the processor's AVX2 support given.
Result<ExportItem> build_export_item(const media::MediaInfo& media, std::uint64_t start_ms, std::uint64_t end_ms,
                                     const ExportSettings& settings, bool svt_listed, bool aom_listed, bool avx2);

// Copy keeps the source's streams, which MP4 holds only for the usual codecs.
bool needs_matroska(const media::MediaInfo& media, CodecChoice codec);

// Where results go; only computed, nothing is created.
std::filesystem::path resolve_output_dir(const ExportSettings& settings, const std::filesystem::path& source);

// Whether AV1 can be offered for a join, judged on the first video.
bool av1_possible(const std::vector<const media::MediaInfo*>& videos, bool svt_listed, bool aom_listed);
bool av1_possible(const std::vector<const media::MediaInfo*>& videos, bool svt_listed, bool aom_listed, bool avx2);

Result<JoinPlan> check_join_sources(const std::vector<const media::MediaInfo*>& videos,
                                    const ExportSettings& settings, bool svt_listed, bool aom_listed);
Result<JoinPlan> check_join_sources(const std::vector<const media::MediaInfo*>& videos,
                                    const ExportSettings& settings, bool svt_listed, bool aom_listed, bool avx2);

// The segments of one video: one file, one joined file, or a file each.
Status queue_segment_export(ExportQueue& queue, const media::Tools& tools, const std::string& title,
                            std::vector<ExportItem> items, const ExportSettings& settings);

Status queue_split(ExportQueue& queue, const media::Tools& tools, const media::MediaInfo& media,
                   std::uint64_t part_ms, const ExportSettings& settings, bool svt_listed, bool aom_listed);

Status queue_join_videos(ExportQueue& queue, const media::Tools& tools,
                         const std::vector<const media::MediaInfo*>& videos, const ExportSettings& settings,
                         bool svt_listed, bool aom_listed);
Status queue_join_videos(ExportQueue& queue, const media::Tools& tools,
                         const std::vector<const media::MediaInfo*>& videos, const ExportSettings& settings,
                         bool svt_listed, bool aom_listed, bool avx2);

// The Auto scenario's export: exactly one job (a trim, or a join of the items
// in order), whose id is returned.
Result<std::uint64_t> queue_auto_export(ExportQueue& queue, const media::Tools& tools, const std::string& title,
                                        std::vector<ExportItem> items);

}  // namespace velko::exporting
