/*
 * Tests channel-id validation, fetch_my_channel's request and its handling of reply bodies and
 * statuses through the fake network, and decode_channel_avatar on PNGs built in memory. The
 * stb_image_write implementation is compiled into this file as static functions. Its
 * unused-function and missing-initializer warnings are silenced around the include.
 */
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "fake_net.hpp"
#include "youtube/channel.hpp"

namespace velko::youtube {
namespace {

// A 24-character id starting with "UC" that is_valid_channel_id accepts.
const char* kId = "UCabcdefghijklmnopqrstu_";

// The title goes in raw, so callers pass JSON with its quotes. extra lands after the items array,
// inside the top-level object.
std::string one_channel(const std::string& title, const std::string& id = kId, const std::string& extra = "") {
  return R"({"items":[{"id":")" + id + R"(","snippet":{"title":)" + title +
         R"(,"thumbnails":{"default":{"url":"https://img1.test/a.jpg"}}}}])" + extra + "}";
}

// An id needs exactly 24 characters, an uppercase "UC" prefix, and letters, digits, '-' and '_'
// after it; '.' and a Cyrillic letter are refused.
TEST(ChannelId, Rules) {
  EXPECT_TRUE(is_valid_channel_id("UC0123456789abcdefghij-_"));
  EXPECT_FALSE(is_valid_channel_id("UC0123456789abcdefghij-"));
  EXPECT_FALSE(is_valid_channel_id("UC0123456789abcdefghij-_x"));
  EXPECT_FALSE(is_valid_channel_id("uc0123456789abcdefghij-_"));
  EXPECT_FALSE(is_valid_channel_id("UC0123456789abcdefghij._"));
  EXPECT_FALSE(is_valid_channel_id("UC0123456789abcdefghiй_"));
}

TEST(ChannelQuery, RepliesTable) {
  std::string body;
  std::uint16_t status = 200;
  // The handler reads status and body by reference, so each case only sets them before calling.
  test::FakeNet net([&](const test::Request&) { return Result<HttpResponse>(test::reply(status, body)); });
  const char* unreadable = "Не удалось прочитать сведения о канале YouTube.";
  const char* bad_title = "YouTube вернул пустое или некорректное название канала.";
  const char* bad_id = "YouTube вернул некорректный идентификатор канала.";
  struct Case {
    std::string body;
    const char* message;
  };
  // The title limit is 200 characters, not bytes: 200 'x' pass and 201 fail, and 200 two-byte
  // Cyrillic letters (400 bytes) also pass.
  std::string t200(200, 'x'), t201(201, 'x');
  std::string cyr200;
  for (int i = 0; i < 200; ++i) cyr200 += "ж";
  // 130 levels of nesting make the body unreadable, while 120 still parse, so the depth limit lies
  // between them.
  std::string deep = R"({"items":[],"x":)" + std::string(130, '[') + std::string(130, ']') + "}";
  std::string shallow = R"({"items":[],"x":)" + std::string(120, '[') + std::string(120, ']') + "}";
  // A null message means success. Outer spaces and a trailing tab are trimmed, but a tab, newline
  // or U+0085 inside the title is refused. Duplicate keys and text after the JSON are unreadable,
  // while trailing whitespace is fine. A null nextPageToken passes, but any string, even empty,
  // means several channels. Zero or two items give the one-channel message.
  const Case cases[] = {
      {one_channel(R"(" Канал ")"), nullptr},
      {one_channel("\"" + t200 + "\""), nullptr},
      {one_channel("\"" + cyr200 + "\""), nullptr},
      {one_channel(R"("Title\t")"), nullptr},
      {one_channel(R"("T")", kId, R"(,"nextPageToken":null,"unknown":{"deep":[1,2]})"), nullptr},
      {R"([[["UCabcdefghijklmnopqrstu_",["T",null]]],null])", nullptr},
      {R"({"items":[{"id":"UCabcdefghijklmnopqrstu_","snippet":{"title":"T","thumbnails":null}}]})", nullptr},
      {"not json", unreadable},
      {one_channel(R"("T")") + " x", unreadable},
      {one_channel(R"("T")") + " \r\n\t", nullptr},
      {R"({"nextPageToken":"p"})", unreadable},
      {R"({"items":[],"items":[]})", unreadable},
      {R"({"items":[{"id":"UCabcdefghijklmnopqrstu_","id":"UCabcdefghijklmnopqrstu_"}]})", unreadable},
      {R"({"items":{}})", unreadable},
      {R"({"items":[{"snippet":{}}]})", unreadable},
      {R"({"items":[{"id":5}]})", unreadable},
      {R"({"items":[{"id":"UCabcdefghijklmnopqrstu_","snippet":{"title":5}}]})", unreadable},
      {R"({"items":[{"id":"UCabcdefghijklmnopqrstu_","snippet":["T"]}]})", unreadable},
      {R"({"Items":[]})", unreadable},
      {R"([[]])", unreadable},
      {deep, unreadable},
      {shallow, "Выберите в Google аккаунт с одним каналом YouTube."},
      {R"({"items":[]})", "Выберите в Google аккаунт с одним каналом YouTube."},
      {R"({"items":[{"id":"UCabcdefghijklmnopqrstu_"},{"id":"UCabcdefghijklmnopqrstu_"}]})",
       "Выберите в Google аккаунт с одним каналом YouTube."},
      {one_channel(R"("T")", kId, R"(,"nextPageToken":"")"), "Google вернул несколько каналов. Войдите в нужный канал."},
      {one_channel("\"" + t201 + "\""), bad_title},
      {one_channel(R"("   ")"), bad_title},
      {one_channel(R"("a\tb")"), bad_title},
      {one_channel(R"("a\nb")"), bad_title},
      {one_channel(R"("a\u0085b")"), bad_title},
      {R"({"items":[{"id":"UCabcdefghijklmnopqrstu_"}]})", bad_title},
      {one_channel(R"("")", "bad"), bad_title},
      {one_channel(R"("T")", "UCabcdefghijklmnopqrstu"), bad_id},
      {one_channel(R"("T")", "ucabcdefghijklmnopqrstu_"), bad_id},
  };
  for (const auto& c : cases) {
    body = c.body;
    // The token carries spaces; the Authorization header checked below shows they are trimmed.
    Result<ChannelInfo> r = fetch_my_channel(" at ");
    if (c.message) {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error(), c.message) << c.body;
    } else {
      ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
    }
  }
  // Only the last request is checked, so the URL, method and headers are the same for every call.
  auto req = net.transport->log().back();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.url,
            "https://api.test/youtube/v3/channels?part=snippet&mine=true&fields=nextPageToken,items(id,snippet(title,"
            "thumbnails/default/url))");
  EXPECT_EQ(req.headers, (HeaderPairs{{"Authorization", "Bearer at"}, {"Accept", "application/json"}}));

  body = one_channel(R"(" Канал ")");
  Result<ChannelInfo> ok = fetch_my_channel("at");
  EXPECT_EQ(ok->title, "Канал");
  EXPECT_EQ(ok->id, kId);
  EXPECT_EQ(ok->avatar_url, "https://img1.test/a.jpg");
  // A default thumbnail without a url leaves avatar_url empty instead of failing.
  body = R"({"items":[{"id":"UCabcdefghijklmnopqrstu_","snippet":{"title":"T","thumbnails":{"default":{}}}}]})";
  EXPECT_FALSE(fetch_my_channel("at")->avatar_url.has_value());

  status = 401;
  // A non-200 status is reported with its number.
  EXPECT_EQ(fetch_my_channel("at").error(), "YouTube не вернул данные канала (HTTP 401).");
  std::size_t before = net.transport->log().size();
  // A blank token is refused before any request, as the unchanged log size shows.
  EXPECT_EQ(fetch_my_channel("   ").error(), "Подключите аккаунт YouTube заново.");
  EXPECT_EQ(net.transport->log().size(), before);
}

// Fills w×h RGBA pixels with one colour and encodes them as PNG with a row stride of w*4. Each
// chunk stb emits is appended to out.
std::string png(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  std::string out;
  stbi_write_png_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
                         &out, w, h, 4, px.data(), w * 4);
  return out;
}

// Output is always 64×64 RGBA (16384 bytes), so pixel (32,32) sits at 32*256+32*4 = 8320. A
// 200×100 half-transparent image keeps green at 255 and alpha within 1 of 128. Sides up to 512 are
// accepted; 600 wide or 513 tall are refused, as are text, a PNG cut to 20 bytes, and empty input.
TEST(Avatar, DecodesScalesAndRefuses) {
  auto decode = [](const std::string& s) { return decode_channel_avatar(as_bytes(s)); };
  auto one = decode(png(1, 1, 255, 0, 0, 255));
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 16384u);
  for (std::size_t i = 0; i < one->size(); i += 4) {
    ASSERT_EQ((*one)[i], 255);
    ASSERT_EQ((*one)[i + 1], 0);
    ASSERT_EQ((*one)[i + 3], 255);
  }
  auto half = decode(png(200, 100, 0, 255, 0, 128));
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ((*half)[32 * 256 + 32 * 4 + 1], 255);
  EXPECT_NEAR((*half)[32 * 256 + 32 * 4 + 3], 128, 1);
  EXPECT_TRUE(decode(png(512, 512, 1, 2, 3, 255)).has_value());
  EXPECT_FALSE(decode(png(600, 400, 1, 2, 3, 255)).has_value());
  EXPECT_FALSE(decode(png(100, 513, 1, 2, 3, 255)).has_value());
  EXPECT_FALSE(decode("not an image").has_value());
  std::string cut = png(32, 32, 1, 2, 3, 255);
  EXPECT_FALSE(decode(cut.substr(0, 20)).has_value());
  EXPECT_FALSE(decode("").has_value());
}

}  // namespace
}  // namespace velko::youtube
