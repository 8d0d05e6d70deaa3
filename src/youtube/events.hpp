#pragma once
// The records the YouTube tasks hand to the user interface.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace velko::youtube {

inline constexpr unsigned kAvatarSide = 64;

// The connected channel: its id, its title and its 64 x 64 RGBA picture
// (4 bytes a pixel, alpha not premultiplied), when it has one.
struct Channel {
  std::string id;
  std::string title;
  std::optional<std::vector<std::uint8_t>> avatar;
};

enum class Privacy : std::uint8_t { Unlisted = 0, Public = 1, Private = 2 };

struct UploadedVideo {
  std::string link;
  std::optional<Privacy> privacy;
};

namespace event {
struct OpenBrowser {
  std::string url;
};
struct Connected {
  Result<std::optional<Channel>> result;
};
struct Disconnected {};
struct Progress {
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
};
struct Uploaded {
  Result<UploadedVideo> result;
};
struct Revoked {
  Status result;
};
}  // namespace event

using TaskEvent = std::variant<event::OpenBrowser, event::Connected, event::Disconnected, event::Progress,
                               event::Uploaded, event::Revoked>;

// True for the events that end a task.
inline bool is_final_event(const TaskEvent& e) {
  return std::holds_alternative<event::Connected>(e) || std::holds_alternative<event::Uploaded>(e) ||
         std::holds_alternative<event::Revoked>(e);
}

using EventSink = std::function<void(TaskEvent)>;
using CancelFlag = std::atomic<bool>;

}  // namespace velko::youtube
