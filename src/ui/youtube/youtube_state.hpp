#pragma once
// The YouTube side of the application: the running operation, the built-in
// client, the connected channel and the two YouTube windows' flags.
#include <imgui.h>

#include <atomic>
#include <filesystem>
#include <vector>
#include <memory>
#include <optional>
#include <string>

#include "common/repaint.hpp"
#include "common/result.hpp"
#include "youtube/auth.hpp"
#include "youtube/events.hpp"

namespace velko::ui {

// The one running YouTube operation, as the main thread holds it: the thread
// that runs it watches the shared cancel flag; nothing waits for that thread.
struct YouTubeOperation {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

struct ConnectedChannel {
  std::string id;
  std::string title;
  std::optional<ImTextureID> avatar;  // none until loaded
};

// One finished upload and the file it came from.
struct UploadedFile {
  std::filesystem::path file;
  youtube::UploadedVideo video;
};

struct YouTubeState {
  std::vector<UploadedFile> uploaded;  // this run's uploads, in order
  std::optional<ConnectedChannel> channel;
  std::optional<YouTubeOperation> task;
  std::shared_ptr<const youtube::GoogleClient> client;
  bool upload_window_open = false;
  bool account_window_open = false;
  // The start-up connection check is still to be started.
  bool check_on_start = false;
};

// The state at start: no operation, no channel, both windows closed; the check
// on start is due exactly when the build has a client.
YouTubeState new_youtube_state(std::shared_ptr<const youtube::GoogleClient> client);

// Once per frame, painted or not: starts the check on start once and takes in
// the running operation's events.
void poll_youtube_task(YouTubeState& state, const Repaint& repaint);

// Sets the running operation's cancel flag; does not wait for it.
void cancel_youtube_task(YouTubeState& state);

// Either YouTube window covers the main window.
bool youtube_window_open(const YouTubeState& state);

struct YouTubeReady {
  std::shared_ptr<const youtube::GoogleClient> client;
  std::string channel_id;
  std::string channel_title;
};
// Whether an upload may start now, or the reason it may not.
Result<YouTubeReady> check_youtube_ready(const YouTubeState& state);

}  // namespace velko::ui
