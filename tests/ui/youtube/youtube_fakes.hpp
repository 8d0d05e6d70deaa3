/*
 * Connects the windows under test to test-controlled channels and records instead of acting.
 * Fakes::make_task creates an event channel and a shared cancel flag. It keeps the sending half in
 * tasks and hands the receiving half to the code under test, so a test pushes events through
 * FakeTask::send and reads cancel requests from the same flag. context() returns callbacks that
 * note their arguments in connects, uploads or revokes and then call make_task. A Fakes object
 * must outlive every YouTubeContext it made, because the callbacks capture this.
 */
#pragma once
// Stand-ins for the YouTube windows' tests: task channels the test feeds, a
// shell that records what it was asked to open, textures that only count, and
// a clipboard the test can read.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "platform/os.hpp"
#include "ui/youtube/youtube_state.hpp"

namespace velko::ui::test {

struct FakeTask {
  Sender<youtube::TaskEvent> tx;
  std::shared_ptr<youtube::CancelFlag> cancel;
  void send(youtube::TaskEvent e) { tx.send(std::move(e)); }
  // Drops the sender, after which this FakeTask can send no more events.
  void close() { tx.reset(); }
};

// Every link is recorded before fail_with is consulted, so a failed open can still be checked
// through opened.back().
struct FakeShell final : platform::ShellOpener {
  std::vector<std::string> opened;
  std::optional<std::string> fail_with;
  Status open_folder(const std::filesystem::path&) override { return fail("нет"); }
  Status show_file(const std::filesystem::path&) override { return fail("нет"); }
  Status open_link(std::string_view url) override {
    opened.emplace_back(url);
    if (fail_with) return fail(*fail_with);
    return {};
  }
};

// Handles are 100 plus the number of textures made so far, so the first create returns 101 and the
// second 102.
struct FakeTextures final : media::TextureSink {
  std::vector<std::string> made;
  std::vector<media::TextureHandle> released;
  media::TextureHandle create(std::string_view name, std::size_t, std::size_t,
                              std::span<const std::uint8_t>) override {
    made.emplace_back(name);
    return 100 + made.size();
  }
  void replace(media::TextureHandle, std::size_t, std::size_t, std::span<const std::uint8_t>) override {}
  void release(media::TextureHandle t) override { released.push_back(t); }
};

struct Fakes {
  struct Connect {
    bool interactive = false;
  };
  struct Upload {
    std::string channel_id;
    std::filesystem::path file;
    youtube::VideoMetadata metadata;
  };

  std::shared_ptr<const youtube::GoogleClient> client =
      std::make_shared<const youtube::GoogleClient>(youtube::GoogleClient{"1-test.apps.googleusercontent.com", {}});
  // A deque keeps references to existing elements valid across push_back, which is why start can
  // return tasks.back() by reference.
  std::deque<FakeTask> tasks;  // stable references
  std::vector<Connect> connects;
  std::vector<Upload> uploads;
  int revokes = 0;
  // When set, make_task fails with this text and records no task; the spawn callbacks have still
  // recorded their call.
  std::optional<std::string> spawn_failure;
  FakeShell shell;
  std::shared_ptr<FakeTextures> textures = std::make_shared<FakeTextures>();
  std::vector<std::string> clipboard;

  Result<youtube::YouTubeTask> make_task() {
    if (spawn_failure) return fail(*spawn_failure);
    auto [tx, rx] = make_channel<youtube::TaskEvent>();
    auto cancel = std::make_shared<youtube::CancelFlag>(false);
    tasks.push_back(FakeTask{std::move(tx), cancel});
    return youtube::YouTubeTask(std::move(rx), cancel);
  }

  // Installs a new fed operation of the kind, as a button would.
  FakeTask& start(YouTubeState& s, TaskKind kind) {
    begin_task(s, kind, make_task());
    return tasks.back();
  }

  YouTubeContext context() {
    YouTubeContext c;
    c.shell = &shell;
    c.textures = textures;
    // The arguments are recorded before the task is made, so a spawn that fails is still counted.
    c.spawn_connect = [this](youtube::Client, bool interactive) {
      connects.push_back(Connect{interactive});
      return make_task();
    };
    c.spawn_upload = [this](youtube::Client, std::string id, std::filesystem::path file, youtube::VideoMetadata m) {
      uploads.push_back(Upload{std::move(id), std::move(file), std::move(m)});
      return make_task();
    };
    c.spawn_revoke = [this](youtube::Client) {
      ++revokes;
      return make_task();
    };
    c.set_clipboard = [this](const std::string& t) { clipboard.push_back(t); };
    return c;
  }
};

}  // namespace velko::ui::test
