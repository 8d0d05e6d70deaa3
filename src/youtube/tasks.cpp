/*
 * Runs the YouTube connect, upload and revoke operations each on its own detached thread, which
 * hands every event and then one final event to a channel and asks for a repaint after each. The
 * caller keeps a YouTubeTask holding the receiving end and a cancel flag it shares with the
 * thread; dropping or overwriting that handle sets the flag. The connect and upload bodies check
 * the flag between network steps, so a stop takes effect at the next check.
 */
#include "youtube/tasks.hpp"

#include "platform/os.hpp"
#include "platform/thread.hpp"
#include "youtube/channel.hpp"
#include "youtube/http.hpp"

namespace velko::youtube {

namespace {

constexpr const char* kReconnect = "Подключите канал YouTube заново.";
constexpr const char* kCancelled = "Загрузка отменена.";

// The thread's side: the sending end and the repaint handle, made into the sink.
struct TaskSide {
  Sender<TaskEvent> sender;
  Repaint context;
  // Shared with the YouTubeTask handle, which sets it; the thread only reads it.
  std::shared_ptr<CancelFlag> cancel;
};

template <class Body>
Result<YouTubeTask> launch(Repaint context, Body body) {
  auto cancel = std::make_shared<CancelFlag>(false);
  auto [tx, rx] = make_channel<TaskEvent>();
  // Held by a shared pointer so the copyable sink and the thread's lambda can both reach the same
  // sender.
  auto side = std::make_shared<TaskSide>(TaskSide{std::move(tx), std::move(context), cancel});
  // Nothing joins the detached thread; the lambda's copy of side and the body stay alive until it
  // returns.
  Status started = platform::start_detached_thread(kTaskThreadName, [side, body = std::move(body)]() mutable {
    EventSink sink = [side](TaskEvent e) { send_task_event(side->sender, side->context, std::move(e)); };
    // The body runs to its end; stopping early depends on its own checks of the flag.
    TaskEvent final_event = body(sink, *side->cancel);
    // The operation's own state goes before the final event is sent.
    body = Body{};
    send_task_event(side->sender, side->context, std::move(final_event));
    // The sink's copy of side goes first, so the reset below leaves the thread holding no sender.
    sink = nullptr;
    side->sender.reset();
  });
  // The receiver and the flag are dropped here, so no task handle exists for a thread that never
  // started.
  if (!started) return fail("Не удалось запустить задачу YouTube. " + started.error());
  return YouTubeTask(std::move(rx), std::move(cancel));
}

}  // namespace

YouTubeTask& YouTubeTask::operator=(YouTubeTask&& o) noexcept {
  if (this != &o) {
    // The task this handle held before is asked to stop, since nothing will read its events after
    // the move.
    if (cancel) cancel->store(true);
    events = std::move(o.events);
    cancel = std::move(o.cancel);
    finished = o.finished;
  }
  return *this;
}

YouTubeTask::~YouTubeTask() {
  if (cancel) cancel->store(true);
}

void send_task_event(Sender<TaskEvent>& sender, const Repaint& context, TaskEvent event) {
  // A closed channel drops the event; the repaint is asked for all the same.
  sender.try_send(std::move(event));
  context.request();
}

// Gives an empty optional, not a failure, when no refresh token is stored and sign-in is not
// interactive, or when the flag stops it after the sign-in.
Result<std::optional<Channel>> run_connect(const GoogleClient& client, bool interactive, const EventSink& sink,
                                           const CancelFlag& cancel) {
  // A stop also ends a request under way; what it fails then is the stop.
  StopRequestsOnThisThread stop_requests(cancel);
  Result<std::optional<std::string>> refreshed = refresh_access_token(client);
  if (!refreshed) {
    // A failure that comes with the flag set counts as a stop, not an error.
    if (cancel.load(std::memory_order_relaxed)) return std::optional<Channel>();
    return refreshed.failure();
  }
  std::string token;
  bool signed_in_here = false;
  if (*refreshed) {
    token = std::move(**refreshed);
  } else {
    if (!interactive) return std::optional<Channel>();
    Result<std::string> signed_in = sign_in_with_google(client, sink, cancel);
    if (!signed_in) return signed_in.failure();
    token = std::move(*signed_in);
    signed_in_here = true;
  }
  // A sign-in that was stopped connects nothing, now or at the next start.
  auto stopped = [&] {
    if (signed_in_here) (void)delete_refresh_token(credential_target(client));
    return std::optional<Channel>();
  };
  if (cancel.load(std::memory_order_relaxed)) return stopped();
  Result<ChannelInfo> info = fetch_my_channel(token);
  // Both branches are wrapped in one Result type so the conditional expression compiles.
  if (!info) return cancel.load(std::memory_order_relaxed) ? Result<std::optional<Channel>>(stopped()) : info.failure();
  Channel ch{info->id, info->title, std::nullopt};
  // The avatar is optional: if it cannot be fetched, the channel still connects without one.
  if (info->avatar_url) {
    if (std::optional<std::string> bytes = fetch_channel_avatar(*info->avatar_url))
      ch.avatar = decode_channel_avatar(as_bytes(*bytes));
  }
  // Checked again because the avatar fetch can take time after the channel info arrives.
  if (cancel.load(std::memory_order_relaxed)) return stopped();
  return std::optional<Channel>(std::move(ch));
}

Result<UploadedVideo> run_upload(const GoogleClient& client, std::string_view expected_channel_id,
                                 const std::filesystem::path& file, const VideoMetadata& metadata,
                                 const EventSink& sink, const CancelFlag& cancel) {
  // A stop also ends a request under way; what it fails then is the stop.
  StopRequestsOnThisThread stop_requests(cancel);
  Result<std::optional<std::string>> refreshed = refresh_access_token(client);
  if (!refreshed) return cancel.load(std::memory_order_relaxed) ? fail(kCancelled) : refreshed.failure();
  // No stored token: the interface is told the channel is disconnected, and the upload fails with
  // the reconnect message.
  if (!*refreshed) {
    sink(event::Disconnected{});
    return fail(kReconnect);
  }
  const std::string& token = **refreshed;
  if (cancel.load(std::memory_order_relaxed)) return fail(kCancelled);
  Result<ChannelInfo> info = fetch_my_channel(token);
  if (!info) return cancel.load(std::memory_order_relaxed) ? fail(kCancelled) : info.failure();
  // The token now belongs to a channel other than the one the upload was meant for, so the upload
  // is refused instead of going to the wrong channel.
  if (info->id != expected_channel_id) {
    sink(event::Disconnected{});
    return fail(std::string("Канал YouTube изменился. ") + kReconnect);
  }
  if (cancel.load(std::memory_order_relaxed)) return fail(kCancelled);
  return upload_video(
      token, file, metadata, [&sink](std::uint64_t sent, std::uint64_t total) { sink(event::Progress{sent, total}); },
      cancel);
}

Result<YouTubeTask> spawn_connect_task(Client client, bool interactive, Repaint context) {
  struct Body {
    Client client;
    bool interactive = false;
    TaskEvent operator()(const EventSink& sink, const CancelFlag& cancel) {
      return event::Connected{run_connect(*client, interactive, sink, cancel)};
    }
  };
  return launch(std::move(context), Body{std::move(client), interactive});
}

Result<YouTubeTask> spawn_upload_task(Client client, std::string expected_channel_id, std::filesystem::path file,
                                      VideoMetadata metadata, Repaint context) {
  struct Body {
    Client client;
    std::string channel_id;
    std::filesystem::path file;
    VideoMetadata metadata;
    TaskEvent operator()(const EventSink& sink, const CancelFlag& cancel) {
      return event::Uploaded{run_upload(*client, channel_id, file, metadata, sink, cancel)};
    }
  };
  return launch(std::move(context), Body{std::move(client), std::move(expected_channel_id), std::move(file),
                                         std::move(metadata)});
}

Result<YouTubeTask> spawn_revoke_task(Client client, Repaint context) {
  struct Body {
    Client client;
    // The revoke runs to its end: its result changes the stored credential.
    TaskEvent operator()(const EventSink&, const CancelFlag&) { return event::Revoked{revoke_google_access(*client)}; }
  };
  return launch(std::move(context), Body{std::move(client)});
}

}  // namespace velko::youtube
