#pragma once
// The signed-in account's one channel, and its small picture.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "youtube/events.hpp"

namespace velko::youtube {

struct ChannelInfo {
  std::string id;
  std::string title;
  std::optional<std::string> avatar_url;
};

// The channel reply's records as the service sends them.
struct Thumbnail {
  std::optional<std::string> url;
};
struct Thumbnails {
  std::optional<Thumbnail> default_;
};
struct Snippet {
  std::optional<std::string> title;
  std::optional<Thumbnails> thumbnails;
};
struct Item {
  std::string id;
  std::optional<Snippet> snippet;
};
struct ChannelsList {
  std::vector<Item> items;
  std::optional<std::string> next_page_token;
};

// Reads the reply body by the strict record rules; nothing on any fault.
std::optional<ChannelsList> read_channels_list(std::string_view body);

Result<ChannelInfo> fetch_my_channel(std::string_view access_token);
bool is_valid_channel_id(std::string_view id);
// A 64 x 64 RGBA picture; nothing when the bytes are not a picture of at most 512 x 512.
std::optional<std::vector<std::uint8_t>> decode_channel_avatar(std::span<const std::uint8_t> bytes);

}  // namespace velko::youtube
