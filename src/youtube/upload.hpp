/*
 * Declares the single-video upload API: the metadata, the four chunk outcomes, and the helpers
 * that upload_video calls in turn, which are exposed on their own. upload_video is the whole
 * operation; the others are its steps.
 */
#pragma once
// Publishing one finished video with the resumable upload protocol.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "youtube/events.hpp"
#include "youtube/http.hpp"

namespace velko::youtube {

// 8 MiB: each PUT carries at most this many bytes, and upload_video's buffer is at most this size.
inline constexpr std::uint64_t kChunkSize = 8388608;
// Checked before a session is opened. The refusal message gives this as 256 GiB.
inline constexpr std::uint64_t kLargestFile = 274877906944ull;

// Defaults: unlisted, not made for kids, subscribers notified.
struct VideoMetadata {
  std::string title;
  std::string description;
  Privacy privacy = Privacy::Unlisted;
  bool made_for_kids = false;
  bool notify_subscribers = true;
};

std::string_view privacy_label(Privacy p);
std::string_view privacy_api_text(Privacy p);

namespace chunk {
struct Done {
  std::string body;
};
struct Incomplete {
  // The first byte offset the server does not hold yet.
  std::uint64_t next = 0;
};
struct Retryable {
  // 0 when the reply gave no usable Retry-After.
  std::uint64_t retry_after_ms = 0;
};
struct Fatal {
  std::string message;
};
}  // namespace chunk
using ChunkOutcome = std::variant<chunk::Done, chunk::Incomplete, chunk::Retryable, chunk::Fatal>;

Status validate_video_metadata(const VideoMetadata& m);
// Used to bring text within validate_video_metadata's rules: drops '<', '>' and control characters
// and keeps at most `limit` code points.
std::string sanitize_metadata_text(std::string_view text, std::size_t limit);

using ProgressSink = std::function<void(std::uint64_t sent, std::uint64_t total)>;

Result<UploadedVideo> upload_video(std::string_view access_token, const std::filesystem::path& file,
                                   const VideoMetadata& metadata, const ProgressSink& progress,
                                   const CancelFlag& cancel);
// The compact session body, keys in byte order.
std::string upload_session_body(const VideoMetadata& m);
Result<std::string> start_upload_session(std::string_view authorization, const VideoMetadata& m,
                                         std::uint64_t file_size);
ChunkOutcome put_upload_chunk(std::string_view session_url, std::string_view authorization,
                              std::string_view content_range, Bytes body);
// The Retry-After header as milliseconds; 0 when absent or not a number of seconds.
std::uint64_t retry_after_ms(const std::optional<std::string>& header);
Status sleep_cancellable(std::uint64_t ms, const CancelFlag& cancel);
Result<UploadedVideo> finish_upload(std::string_view body);
std::string api_error_message(std::string_view prefix, const HttpResponse& reply);

}  // namespace velko::youtube
