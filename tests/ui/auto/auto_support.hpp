#pragma once
// Stand-ins for the Auto tests: a shell that records what it is asked to open,
// a clipboard, upload tasks whose events the test sends, and a connected
// YouTube state.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "platform/shell.hpp"
#include "ui/auto/auto_scenario.hpp"
#include "ui/youtube/youtube_state.hpp"
#include "youtube/events.hpp"
#include "youtube/tasks.hpp"

namespace velko::test {

struct FakeShell : platform::ShellOpener {
  std::vector<std::string> links;
  std::optional<std::string> refuse;  // the failure of every call
  Status open_folder(const std::filesystem::path&) override { return fail("no folders here"); }
  Status show_file(const std::filesystem::path&) override { return fail("no files here"); }
  Status open_link(std::string_view url) override {
    if (refuse) return fail(*refuse);
    links.emplace_back(url);
    return {};
  }
};

struct FakeClipboard {
  std::vector<std::string> copied;
  std::optional<std::string> refuse;
};

// What the scenario handed to the upload's spawn, and the test's ends of the task.
struct FakeUploads {
  struct Call {
    std::string channel_id;
    std::filesystem::path file;
    youtube::VideoMetadata metadata;
  };
  std::vector<Call> calls;
  std::optional<std::string> refuse;
  std::optional<Sender<youtube::TaskEvent>> events;
  std::shared_ptr<youtube::CancelFlag> cancel;

  void send(youtube::TaskEvent e) { events->send(std::move(e)); }
  void hang_up() { events.reset(); }
};

struct AutoDoubles {
  FakeShell shell;
  FakeClipboard clipboard;
  FakeUploads uploads;
  // Shared with the repaint handle: a real upload thread asks for its last
  // repaint after its final event, and may do so after the test has ended.
  std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);

  ui::AutoContext context(std::string report_url = "https://forum.velko.app/user/report?action=create") {
    ui::AutoContext ctx;
    ctx.repaint = Repaint([count = repaints] { count->fetch_add(1); });
    ctx.copy_text = [this](std::string_view t) -> Status {
      if (clipboard.refuse) return fail(*clipboard.refuse);
      clipboard.copied.emplace_back(t);
      return {};
    };
    ctx.shell = &shell;
    ctx.report_url = std::move(report_url);
    ctx.spawn_upload = [this](std::shared_ptr<const youtube::GoogleClient>, std::string channel,
                              std::filesystem::path file, youtube::VideoMetadata meta,
                              Repaint) -> Result<youtube::YouTubeTask> {
      uploads.calls.push_back({std::move(channel), std::move(file), std::move(meta)});
      if (uploads.refuse) return fail(*uploads.refuse);
      auto [tx, rx] = make_channel<youtube::TaskEvent>();
      uploads.events.emplace(std::move(tx));
      uploads.cancel = std::make_shared<youtube::CancelFlag>(false);
      return youtube::YouTubeTask(std::move(rx), uploads.cancel);
    };
    return ctx;
  }
};

inline ui::YouTubeState connected_youtube() {
  ui::YouTubeState y;
  y.client = std::make_shared<const youtube::GoogleClient>(
      youtube::GoogleClient{"1-test.apps.googleusercontent.com", std::string("secret")});
  y.check_on_start = false;
  y.channel = ui::ConnectedChannel{"UCchannel", "Мой канал", std::nullopt, nullptr};
  return y;
}

}  // namespace velko::test
