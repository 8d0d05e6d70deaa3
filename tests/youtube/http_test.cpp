/*
 * Tests the HTTP layer of the YouTube client. It covers how check_api_url accepts and normalises
 * URLs against a host list, header validation before sending, parsing of raw response headers,
 * which hosts send_google_request and fetch_channel_avatar will reach, form encoding and parsing,
 * and system error text. Network tests run through test::FakeNet, whose request log shows what
 * actually reached the transport. Expected errors are compared as exact message strings, so
 * changing a message in the library means changing it here too.
 */
#include <gtest/gtest.h>

#include "fake_net.hpp"
#include "youtube/http.hpp"
#include "youtube/url.hpp"

namespace velko::youtube {
namespace {

// The allowed host list. Subdomains, suffixed names and a trailing dot of these hosts are all
// expected to be refused.
const std::array<std::string, 3> kHosts{"oauth2.googleapis.com", "www.googleapis.com", "youtube.googleapis.com"};

TEST(CheckApiUrl, Table) {
  struct Case {
    const char* url;
    const char* message;  // nullptr: accepted
  };
  // Some rows show a distinction: ":0443" is accepted because the port is read as the number 443.
  // ":99999" is out of range and is reported as a malformed address, not as a wrong port.
  const Case cases[] = {
      {"https://www.googleapis.com/youtube/v3/channels?part=snippet", nullptr},
      {"https://www.googleapis.com:443/x", nullptr},
      {"HTTPS://WWW.GoogleAPIs.COM/x", nullptr},
      {"https://www%2Egoogleapis%2Ecom/x", nullptr},
      {"https://youtube.googleapis.com", nullptr},
      {"  https://oauth2.googleapis.com/token\t", nullptr},
      {"https:\\\\www.googleapis.com\\x", nullptr},
      {"https://www.googleapis.com:8443/x", "YouTube API требует стандартный HTTPS-порт."},
      {"https://www.googleapis.com:80/x", "YouTube API требует стандартный HTTPS-порт."},
      {"https://www.googleapis.com:0443/x", nullptr},
      {"https://www.googleapis.com:99999/x", "Некорректный адрес YouTube API."},
      {"https://www.googleapis.com:4a/x", "Некорректный адрес YouTube API."},
      {"http://www.googleapis.com/x", "YouTube API требует HTTPS."},
      {"ftp://www.googleapis.com/x", "YouTube API требует HTTPS."},
      {"data:text/plain,hi", "YouTube API требует HTTPS."},
      {"https://user@www.googleapis.com/x", "Адрес YouTube API содержит учётные данные."},
      {"https://:secret@www.googleapis.com/x", "Адрес YouTube API содержит учётные данные."},
      {"https://www.googleapis.com/x#", "Адрес YouTube API содержит фрагмент."},
      {"https://www.googleapis.com/x#frag", "Адрес YouTube API содержит фрагмент."},
      {"https://evil.www.googleapis.com/x", "Недопустимый сервер YouTube API."},
      {"https://www.googleapis.com.evil.com/x", "Недопустимый сервер YouTube API."},
      {"https://www.googleapis.com./x", "Недопустимый сервер YouTube API."},
      {"https://evil.com/www.googleapis.com", "Недопустимый сервер YouTube API."},
      {"https://evil.com\\@www.googleapis.com/", "Недопустимый сервер YouTube API."},
      {"https://www.googleapis.com@evil.com/", "Адрес YouTube API содержит учётные данные."},
      {"https://xn--www-googleapis-com.ru/", "Недопустимый сервер YouTube API."},
      {"https://www.gооgleapis.com/", "Недопустимый сервер YouTube API."},  // Cyrillic о
      // International names are mapped as a browser maps them before the comparison.
      {"https://ｗｗｗ.googleapis.com/x", nullptr},                      // full-width letters
      {"https://ＷＷＷ．ＧＯＯＧＬＥＡＰＩＳ．ＣＯＭ/x", nullptr},     // and a full-width full stop
      {"https://%EF%BD%97ww.googleapis.com/x", nullptr},             // percent-encoded ｗ
      {"https://www.goo\u00ADgleapis.com/x", nullptr},               // a soft hyphen maps to nothing
      {"https://www.googleapis.com\u3002/x", "Недопустимый сервер YouTube API."},  // ideographic full stop: a trailing dot
      {"https://ｅｖｉｌ.com/x", "Недопустимый сервер YouTube API."},
      {"https://www.googleapis.com\uFF0Fevil/x", "Некорректный адрес YouTube API."},  // full-width solidus maps to "/"
      {"https://www.googleapis.com\uFF03x/", "Некорректный адрес YouTube API."},      // full-width number sign
      {"https://www.googleapis.com\uFFFF/", "Некорректный адрес YouTube API."},       // a code point no name may hold
      {"https://[::1]/x", "Недопустимый сервер YouTube API."},
      {"https://127.0.0.1/x", "Недопустимый сервер YouTube API."},
      {"https://www.googleapis%2Fcom/x", "Некорректный адрес YouTube API."},
      {"https://www.google apis.com/x", "Некорректный адрес YouTube API."},
      {"https:///x", "Недопустимый сервер YouTube API."},  // slashes skipped: the host is "x"
      {"https://", "Некорректный адрес YouTube API."},
      {"www.googleapis.com/x", "Некорректный адрес YouTube API."},
      {"", "Некорректный адрес YouTube API."},
  };
  // ASSERT stops at the first failing row. The URL is streamed so the failing row can be
  // identified.
  for (const auto& c : cases) {
    Result<Url> r = check_api_url(c.url, kHosts);
    if (c.message) {
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_EQ(r.error(), c.message) << c.url;
    } else {
      // The streamed text is evaluated only when the assertion fails, so r.error() is read only
      // from a failed result.
      ASSERT_TRUE(r.ok()) << c.url << ": " << r.error();
    }
  }
}

// Covers normalisation: the host is lowercased and width-mapped, and :443 is dropped. Dot segments
// are resolved, including percent-encoded ones. Spaces and non-ASCII characters are
// percent-encoded as UTF-8 bytes, and an empty "?" is kept. For example, "/a/../b/./c" goes out as
// "/b/c".
TEST(CheckApiUrl, ParsedFormKeepsQueryAndDropsDefaultPort) {
  struct Case {
    const char* url;
    const char* host;
    const char* wire;
  };
  const Case cases[] = {
      {"https://WWW.googleapis.com:443/a/b?x=1&y=2", "www.googleapis.com", "/a/b?x=1&y=2"},
      {"https://www.googleapis.com/a?", "www.googleapis.com", "/a?"},
      {"https://ＷＷＷ.googleapis.com/a", "www.googleapis.com", "/a"},
      {"https://www.googleapis.com", "www.googleapis.com", "/"},
      {"https://www.googleapis.com/a/../b/./c", "www.googleapis.com", "/b/c"},
      {"https://www.googleapis.com/a/%2e%2E/b", "www.googleapis.com", "/b"},
      {"https://www.googleapis.com/a b?c d", "www.googleapis.com", "/a%20b?c%20d"},
      {"https://www.googleapis.com/путь?q=ж", "www.googleapis.com", "/%D0%BF%D1%83%D1%82%D1%8C?q=%D0%B6"},
  };
  for (const auto& c : cases) {
    Result<Url> r = check_api_url(c.url, kHosts);
    ASSERT_TRUE(r.ok()) << c.url;
    EXPECT_EQ(*r->host, c.host);
    // Empty even where ":443" was written explicitly.
    EXPECT_FALSE(r->port.has_value());
    EXPECT_EQ(r->path_and_query(), c.wire) << c.url;
  }
}

// A colon is allowed in a value but not in a name. CR, LF and NUL are refused in a value, and LF
// is refused in a name.
TEST(Headers, ValidationRefusesLineBreaksAndColonsInNames) {
  EXPECT_TRUE(valid_header_pair("Authorization", "Bearer a:b"));
  EXPECT_TRUE(valid_header_pair("X", ""));
  EXPECT_FALSE(valid_header_pair("X", "a\nb"));
  EXPECT_FALSE(valid_header_pair("X", "a\rb"));
  // The length argument keeps the embedded NUL, which the literal alone would cut off after "a".
  EXPECT_FALSE(valid_header_pair("X", std::string("a\0b", 3)));
  EXPECT_FALSE(valid_header_pair("X:Y", "v"));
  EXPECT_FALSE(valid_header_pair("X\n", "v"));
}

// Header checks must run before the transport is reached. The empty log at the end proves that
// neither call sent anything.
TEST(Headers, BadHeaderFailsBeforeAnyRequest) {
  test::FakeNet net([](const test::Request&) { return Result<HttpResponse>(test::reply(200)); });
  auto r = send_google_request("GET", "https://api.test/x", {{"Accept", "a\r\nInjected: 1"}}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Некорректный заголовок запроса YouTube API.");
  r = send_google_request("GET", "https://api.test/x", {{"Bad:Name", "v"}}, {});
  EXPECT_EQ(r.error(), "Некорректный заголовок запроса YouTube API.");
  EXPECT_TRUE(net.transport->log().empty());
}

// Names match ignoring case, values are trimmed, and only the first colon splits a line, so "d:e"
// survives. The first of two Location lines wins, X-Location is not mistaken for Location, and a
// line without a colon is skipped.
TEST(Headers, KeptHeadersAreFoundIgnoringCaseAndTrimmed) {
  std::string raw =
      "HTTP/1.1 308 Resume Incomplete\r\nrange: bytes=0-999\r\nRETRY-AFTER:   5  \r\nX-Location: no\r\n"
      "Location: https://a/b?c=d:e\r\nlocation: second\r\nbroken line\r\n\r\n";
  HttpResponse r = response_from_raw(308, raw, "body");
  EXPECT_EQ(r.status, 308);
  EXPECT_EQ(r.range, "bytes=0-999");
  EXPECT_EQ(r.retry_after, "5");
  EXPECT_EQ(r.location, "https://a/b?c=d:e");
  EXPECT_EQ(r.body, "body");
  // The status line is never a header, even when it looks like one.
  HttpResponse s = response_from_raw(200, "range: x\r\nA: b\r\n", "");
  EXPECT_FALSE(s.range.has_value());
  // Empty raw text yields no headers at all.
  EXPECT_FALSE(response_from_raw(200, "", "").location.has_value());
}

// The handler picks the status by path. The 302 points to another image host so the test can show
// the redirect is not followed.
TEST(Gates, GoogleRequestsReachOnlyApiHostsAndAvatarsOnlyImageHosts) {
  test::FakeNet net([](const test::Request& r) {
    HttpResponse h = test::reply(200, "img");
    if (r.path == "/304") h.status = 304;
    if (r.path == "/204") h.status = 204;
    if (r.path == "/302") {
      h.status = 302;
      h.location = "https://img2.test/elsewhere";
    }
    return Result<HttpResponse>(h);
  });
  EXPECT_EQ(send_google_request("GET", "https://img1.test/x", {}, {}).error(), "Недопустимый сервер YouTube API.");
  EXPECT_TRUE(send_google_request("GET", "https://upload.test/x", {}, {}).ok());
  EXPECT_EQ(fetch_channel_avatar("https://img1.test/a"), "img");
  // Avatars are refused from an API host, over plain http, and on 304, 204 or 302 replies.
  EXPECT_FALSE(fetch_channel_avatar("https://api.test/a").has_value());
  EXPECT_FALSE(fetch_channel_avatar("http://img1.test/a").has_value());
  EXPECT_FALSE(fetch_channel_avatar("https://img1.test/304").has_value());
  EXPECT_FALSE(fetch_channel_avatar("https://img1.test/204").has_value());
  EXPECT_FALSE(fetch_channel_avatar("https://img1.test/302").has_value());
  auto log = net.transport->log();
  // Five requests are expected: upload.test plus the four img1.test avatar fetches. The img1 API
  // call, the api.test avatar and the http avatar are refused before sending, and no request goes
  // to img2.
  ASSERT_EQ(log.size(), 5u);
  for (const auto& r : log) {
    // No request in this test carries credentials. Requests to image hosts also ask only for JPEG
    // or PNG.
    EXPECT_FALSE(r.has_header("Authorization"));
    if (r.host.starts_with("img")) {
      EXPECT_EQ(r.header("Accept"), "image/jpeg,image/png");
    }
  }
}

// Encoding turns a space into "+" and percent-encodes "&", "=", "+", "~", "/" and non-ASCII
// characters. It keeps "*", "-", "." and "_" as they are.
TEST(Form, EncodingEscapesAsFormsDo) {
  EXPECT_EQ(encode_form_body({{"a", "b c"}, {"x&y", "1=2+3"}, {"ж", "*-._~/"}}),
            "a=b+c&x%26y=1%3D2%2B3&%D0%B6=*-._%7E%2F");
  EXPECT_EQ(encode_form_body({}), "");
  EXPECT_EQ(encode_form_body({{"", ""}}), "=");
  // Six pieces parse into five pairs: the empty piece between "&&" is skipped, and "flag" gets an
  // empty value. The bad escape "%ZZ" stays literal. A lone "%FF", which is not valid UTF-8 on its
  // own, comes back as the three bytes checked below.
  FormPairs p = parse_form("a=b+c&&x%26y=1%3D2%2B3&flag&bad=%ZZ&u=%FF");
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0], (std::pair<std::string, std::string>("a", "b c")));
  EXPECT_EQ(p[1], (std::pair<std::string, std::string>("x&y", "1=2+3")));
  EXPECT_EQ(p[2], (std::pair<std::string, std::string>("flag", "")));
  EXPECT_EQ(p[3].second, "%ZZ");
  EXPECT_EQ(p[4].second, "\xEF\xBF\xBD");
}

// Only the "(os error N)" marker is checked, since the rest of the text is the operating system's
// own wording.
TEST(SystemErrorText, NamesTheCode) {
  std::string t = system_error_text(5);
  EXPECT_NE(t.find("(os error 5)"), std::string::npos) << t;
}

}  // namespace
}  // namespace velko::youtube
