#pragma once
// ffmpeg command lines for joins: the concat manifest and its command (fast
// join of finished parts) and the filter-graph join that re-encodes (exact join).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "export/records.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace velko::exporting {

inline constexpr std::string_view kManifestName = "list.ffconcat";

// Writes "list.ffconcat" listing the parts (bare ASCII names in the folder)
// and returns its path. A refused list writes nothing; the failure is then
// the sentence, otherwise the OS error text.
Result<std::filesystem::path> write_ffconcat_manifest(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& part_names);
// The manifest for part-000001.<ext> ... part-<count>.<ext>.
Result<std::filesystem::path> write_parts_manifest(const std::filesystem::path& folder, std::uint64_t count,
                                                   std::string_view extension);

// Appends the units with every "/" turned into "\".
void to_backslash_path(std::u16string_view units, std::u16string& out);
// The manifest path as ffmpeg gets it: without the \\?\ prefix (\\?\UNC\ as \\).
std::u16string manifest_path_text(std::u16string_view path);
platform::OsString manifest_path_arg(const std::filesystem::path& path);

// Concatenates the manifest's parts into the output.
platform::Command build_concat_args(const std::filesystem::path& ffmpeg, const ExportItem& first,
                                    const std::filesystem::path& manifest, const std::filesystem::path& output);

// The plan's frame rate for the filter graph: six decimals, trailing zeros and
// full stop dropped ("29.97003"); "30" for a rate that gives no usable text.
std::string exact_join_rate_text(double frame_rate);
// Decodes, normalises and concatenates every input in one run, re-encoding to
// H.264 or AV1. A plan with Copy is refused.
Result<platform::Command> build_exact_join_args(const std::filesystem::path& ffmpeg, const ExportItem& first,
                                                const JoinPlan& plan, const std::filesystem::path& output,
                                                unsigned logical_processors = platform::logical_processors());

}  // namespace velko::exporting
