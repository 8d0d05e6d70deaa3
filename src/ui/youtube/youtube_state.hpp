#pragma once
// The YouTube side of the application: the one running operation of the panel,
// the connected channel and its avatar, the upload form, the finished uploads,
// the two messages and the flags of the two YouTube windows. Main thread only;
// the workers reach it through the running operation's event channel.
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/repaint.hpp"
#include "common/result.hpp"
#include "media/player.hpp"
#include "platform/shell.hpp"
#include "youtube/auth.hpp"
#include "youtube/events.hpp"
#include "youtube/tasks.hpp"
#include "youtube/upload.hpp"

namespace velko::ui {

enum class TaskKind : std::uint8_t { Check = 0, SignIn = 1, Upload = 2, Revoke = 3 };

// The status line the account window shows while an operation of this kind runs.
std::string_view task_status_text(TaskKind kind, bool stopping);

// A texture made from the avatar's pixels; released when the last owner goes.
class AvatarTexture {
 public:
  AvatarTexture(std::shared_ptr<media::TextureSink> sink, media::TextureHandle handle)
      : sink_(std::move(sink)), handle_(handle) {}
  ~AvatarTexture();
  AvatarTexture(const AvatarTexture&) = delete;
  AvatarTexture& operator=(const AvatarTexture&) = delete;
  media::TextureHandle handle() const { return handle_; }

 private:
  std::shared_ptr<media::TextureSink> sink_;
  media::TextureHandle handle_ = 0;
};

inline constexpr std::string_view kAvatarTextureName = "youtube-avatar";

struct ConnectedChannel {
  std::string id;
  std::string title;
  std::optional<ImTextureID> avatar;  // none when the channel came without a picture
  std::shared_ptr<AvatarTexture> avatar_texture;  // owns what `avatar` names
};

struct UploadedFile {
  std::filesystem::path file;
  youtube::UploadedVideo video;
};

// What the state needs of the desktop and the workers. Empty members take the
// product's own: the real worker launchers and the SDL clipboard.
struct YouTubeContext {
  Repaint repaint;
  platform::ShellOpener* shell = nullptr;            // null: links cannot be opened
  std::shared_ptr<media::TextureSink> textures;      // null: the avatar is not shown
  std::function<Result<youtube::YouTubeTask>(youtube::Client, bool interactive)> spawn_connect;
  std::function<Result<youtube::YouTubeTask>(youtube::Client, std::string channel_id, std::filesystem::path,
                                             youtube::VideoMetadata)>
      spawn_upload;
  std::function<Result<youtube::YouTubeTask>(youtube::Client)> spawn_revoke;
  std::function<void(const std::string&)> set_clipboard;

  Result<youtube::YouTubeTask> connect(const youtube::Client& client, bool interactive) const;
  Result<youtube::YouTubeTask> upload(const youtube::Client& client, std::string channel_id,
                                      std::filesystem::path file, youtube::VideoMetadata metadata) const;
  Result<youtube::YouTubeTask> revoke(const youtube::Client& client) const;
  void copy_text(const std::string& text) const;
  // Opens an https link the program built; the failure detail otherwise.
  Status open_link(std::string_view url) const;
};

struct YouTubeState {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;  // (sent, total) of the running upload
  std::optional<ConnectedChannel> channel;
  TaskKind task_kind = TaskKind::Check;  // meaningful only while `task` is present
  std::optional<youtube::YouTubeTask> task;
  youtube::VideoMetadata form{"", "", youtube::Privacy::Private, false, true};
  std::vector<UploadedFile> uploaded;  // in the order the results arrived
  std::optional<std::filesystem::path> upload_file;
  std::optional<std::string> account_message;
  std::optional<std::string> upload_message;
  std::shared_ptr<const youtube::GoogleClient> client;
  bool upload_window_open = false;
  bool account_window_open = false;
  bool check_on_start = false;  // the start-up connection check is still to be started
  bool consent_given = false;
  bool stopping = false;
  bool link_copied = false;
  std::optional<bool> audience;  // true: made for kids; none until the user picks
  // The running operation could not open the browser; its own later failure
  // then leaves that message in place.
  bool browser_failed = false;
};

// The state at start: no operation, no channel, both windows closed; the check
// on start is due exactly when the build has a client.
YouTubeState new_youtube_state(std::shared_ptr<const youtube::GoogleClient> client);

// Once per frame, painted or not: starts the check on start once and applies
// the running operation's events in order.
void poll_youtube_task(YouTubeState& state, const YouTubeContext& context);

// Installs a newly launched operation, or leaves a launch failure in the
// message slot of its kind.
void begin_task(YouTubeState& state, TaskKind kind, Result<youtube::YouTubeTask> spawned);

// Sets the running operation's cancel flag; does not wait for it.
void cancel_youtube_task(YouTubeState& state);

// Prepares the upload window for a finished export result; ignored while an
// upload runs.
void set_upload_file(YouTubeState& state, std::filesystem::path path);

// The upload result of the current file, if it has one.
const youtube::UploadedVideo* find_upload_result(const YouTubeState& state);

// Either YouTube window covers the main window.
bool youtube_window_open(const YouTubeState& state);

struct YouTubeReady {
  std::shared_ptr<const youtube::GoogleClient> client;
  std::string channel_id;
  std::string channel_title;
};
// Whether an upload may start now, or the reason it may not.
Result<YouTubeReady> check_youtube_ready(const YouTubeState& state);

// Makes the channel's record, with its avatar texture when it has a picture.
ConnectedChannel make_connected_channel(const youtube::Channel& channel,
                                        const std::shared_ptr<media::TextureSink>& textures);

// A path's text for the user: lossy UTF-8 of the whole path, the file name or the stem.
std::string path_text(const std::filesystem::path& path);
std::string file_name_text(const std::filesystem::path& path);
std::string file_stem_text(const std::filesystem::path& path);

// The clipboard of the toolkit's system layer.
void set_system_clipboard(const std::string& text);

}  // namespace velko::ui
