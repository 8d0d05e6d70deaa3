/*
 * Fetches the signed-in account's channel and checks it: fetch_my_channel sends one channels
 * request through send_google_request, read_channels_list reads the JSON body into Item records,
 * and the result is kept only for exactly one item with a usable title and a well-formed id. The
 * readers share one bad flag: a fault in any nested record sets it, and read_channels_list then
 * rejects the whole reply. decode_channel_avatar turns downloaded picture bytes into the square
 * picture.
 */
#include "youtube/channel.hpp"

#include "common/text.hpp"
#include "platform/image.hpp"
#include "youtube/http.hpp"
#include "youtube/json_reader.hpp"

namespace velko::youtube {

namespace {

using json::Record;
using json::Value;

// A value that is not a record sets bad and yields nothing.
std::optional<Thumbnail> read_thumbnail(const Value& v, bool& bad) {
  auto r = Record::of(v, 1);
  if (!r) return bad = true, std::nullopt;
  Thumbnail t;
  t.url = json::optional_text(*r, 0, "url", bad);
  return t;
}

std::optional<Thumbnails> read_thumbnails(const Value& v, bool& bad) {
  auto r = Record::of(v, 1);
  if (!r) return bad = true, std::nullopt;
  Thumbnails t;
  // A missing "default" leaves default_ empty and is no fault.
  if (const Value* d = r->get(0, "default")) t.default_ = read_thumbnail(*d, bad);
  return t;
}

std::optional<Snippet> read_snippet(const Value& v, bool& bad) {
  auto r = Record::of(v, 2);
  if (!r) return bad = true, std::nullopt;
  Snippet s;
  s.title = json::optional_text(*r, 0, "title", bad);
  if (const Value* t = r->get(1, "thumbnails")) s.thumbnails = read_thumbnails(*t, bad);
  return s;
}

// "id" must be present and a string; "snippet" may be absent.
std::optional<Item> read_item(const Value& v, bool& bad) {
  auto r = Record::of(v, 2);
  if (!r) return bad = true, std::nullopt;
  Item item;
  const Value* id = r->get(0, "id");
  if (!id || !id->is_string()) return bad = true, std::nullopt;
  item.id = std::string(id->text());
  if (const Value* s = r->get(1, "snippet")) item.snippet = read_snippet(*s, bad);
  return item;
}

}  // namespace

// Fails on JSON that does not parse, a root that is not a record, a missing or non-array "items",
// or any set bad flag; an empty "items" array still gives a list.
std::optional<ChannelsList> read_channels_list(std::string_view body) {
  std::optional<json::Document> doc = json::parse_strict(body);
  if (!doc) return std::nullopt;
  auto r = Record::of(doc->root(), 2);
  if (!r) return std::nullopt;
  bool bad = false;
  ChannelsList list;
  const Value* items = r->get(0, "items");
  if (!items || !items->is_array()) return std::nullopt;
  list.items.reserve(items->size());
  for (const Value& it : *items) {
    auto item = read_item(it, bad);
    if (!item || bad) return std::nullopt;
    list.items.push_back(std::move(*item));
  }
  list.next_page_token = json::optional_text(*r, 1, "nextPageToken", bad);
  if (bad) return std::nullopt;
  return list;
}

bool is_valid_channel_id(std::string_view id) {
  if (id.size() != 24 || !id.starts_with("UC")) return false;
  for (char c : id.substr(2)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<ChannelInfo> fetch_my_channel(std::string_view access_token) {
  // A token of only whitespace fails before any request.
  std::string token(text::trim(access_token));
  if (token.empty()) return fail("Подключите аккаунт YouTube заново.");
  auto net = current_network();
  std::string url = "https://" + net->hosts.data_host() +
                    "/youtube/v3/channels?part=snippet&mine=true&fields=nextPageToken,items(id,snippet(title,"
                    "thumbnails/default/url))";
  Result<HttpResponse> r =
      send_google_request("GET", url, {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}}, {});
  if (!r) return r.failure();
  if (r->status != 200) return fail("YouTube не вернул данные канала (HTTP " + std::to_string(r->status) + ").");
  std::optional<ChannelsList> list = read_channels_list(r->body);
  if (!list) return fail("Не удалось прочитать сведения о канале YouTube.");
  // A next-page token also fails, since a further page means further channels.
  if (list->items.size() != 1) return fail("Выберите в Google аккаунт с одним каналом YouTube.");
  if (list->next_page_token) return fail("Google вернул несколько каналов. Войдите в нужный канал.");
  const Item& item = list->items.front();
  std::string title;
  // The title is trimmed, then checked for emptiness, control characters and length. The length is
  // counted in decoded characters, not bytes: 200 Cyrillic letters are 400 bytes and pass.
  if (item.snippet && item.snippet->title) title = std::string(text::trim(*item.snippet->title));
  bool title_ok = !title.empty();
  std::u32string chars = text::decode_utf8_lossy(title);
  for (char32_t c : chars) title_ok = title_ok && !text::is_control(c);
  title_ok = title_ok && chars.size() <= 200;
  if (!title_ok) return fail("YouTube вернул пустое или некорректное название канала.");
  if (!is_valid_channel_id(item.id)) return fail("YouTube вернул некорректный идентификатор канала.");
  ChannelInfo info;
  info.id = item.id;
  info.title = title;
  // The avatar URL is copied unchecked here.
  if (item.snippet && item.snippet->thumbnails && item.snippet->thumbnails->default_)
    info.avatar_url = item.snippet->thumbnails->default_->url;
  return info;
}

// Empty or oversized input is refused before decoding; 512 is the largest source side and
// kAvatarSide the output side.
std::optional<std::vector<std::uint8_t>> decode_channel_avatar(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kReplyBodyLimit) return std::nullopt;
  return platform::decode_image_square(bytes, 512, kAvatarSide);
}

}  // namespace velko::youtube
