#pragma once
// YouTube operations that wait on the network run on detached threads named
// "velko-youtube" and report through a channel of TaskEvent values.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/channel.hpp"
#include "common/repaint.hpp"
#include "common/result.hpp"
#include "youtube/auth.hpp"
#include "youtube/events.hpp"
#include "youtube/upload.hpp"

namespace velko::youtube {

// The user interface's handle of one task. Dropping it asks the task to stop.
struct YouTubeTask {
  Receiver<TaskEvent> events;
  std::shared_ptr<CancelFlag> cancel;
  bool finished = false;

  YouTubeTask() = default;
  YouTubeTask(Receiver<TaskEvent> e, std::shared_ptr<CancelFlag> c) : events(std::move(e)), cancel(std::move(c)) {}
  YouTubeTask(YouTubeTask&&) noexcept = default;
  YouTubeTask& operator=(YouTubeTask&& o) noexcept;
  YouTubeTask(const YouTubeTask&) = delete;
  YouTubeTask& operator=(const YouTubeTask&) = delete;
  ~YouTubeTask();
};

using Client = std::shared_ptr<const GoogleClient>;

// The name of every task's thread.
inline constexpr std::string_view kTaskThreadName = "velko-youtube";

Result<YouTubeTask> spawn_connect_task(Client client, bool interactive, Repaint context);
Result<YouTubeTask> spawn_upload_task(Client client, std::string expected_channel_id, std::filesystem::path file,
                                      VideoMetadata metadata, Repaint context);
Result<YouTubeTask> spawn_revoke_task(Client client, Repaint context);

Result<std::optional<Channel>> run_connect(const GoogleClient& client, bool interactive, const EventSink& sink,
                                           const CancelFlag& cancel);
Result<UploadedVideo> run_upload(const GoogleClient& client, std::string_view expected_channel_id,
                                 const std::filesystem::path& file, const VideoMetadata& metadata,
                                 const EventSink& sink, const CancelFlag& cancel);
// Sends the event (dropped silently when nobody listens), then asks for a repaint.
void send_task_event(Sender<TaskEvent>& sender, const Repaint& context, TaskEvent event);

}  // namespace velko::youtube
