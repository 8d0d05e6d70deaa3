/*
 * Publishes one finished video file to YouTube with the resumable upload protocol. It checks the
 * metadata, then opens a session with a POST; the session address in the Location reply must name
 * the upload endpoint and carry an upload_id. The file then goes up in chunks, each sent with a
 * PUT. put_upload_chunk sorts each reply into one of four cases: Done, Incomplete, Retryable or
 * Fatal. The loop in upload_video uses that case to move the offset forward, to back off with a
 * sleep that a stop can cut short, or to ask the server how many bytes it holds by sending an
 * empty PUT. A 200 or 201 body goes to finish_upload, which returns the watch link and the privacy
 * the server reports.
 */
#include "youtube/upload.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "platform/shared_read_file.hpp"
#include "youtube/json_reader.hpp"

namespace velko::youtube {

namespace {

// Shown when the outcome is uncertain: the server may or may not hold the finished video, so the
// user is sent to YouTube Studio before retrying.
constexpr const char* kUnconfirmed = "Не удалось подтвердить загрузку. Проверьте YouTube Studio перед повтором.";
constexpr const char* kSessionGone = "Сеанс загрузки истёк или отклонён. Проверьте YouTube Studio перед повтором.";
constexpr const char* kStopped = "Загрузка остановлена. Если файл уже отправлен, проверьте YouTube Studio.";
// Backoff in milliseconds. It starts at 500 and doubles after each retry, capped at 8000, so the
// pauses run 500, 1000, 2000, 4000, 8000, 8000.
constexpr std::uint64_t kFirstPause = 500;
constexpr std::uint64_t kLongestPause = 8000;
// Counts tries in a row that made no progress. It resets to zero whenever the server confirms more
// bytes.
constexpr int kMaxAttempts = 6;

}  // namespace

// Label shown to the user. Every value other than Public and Private, Unlisted included, gets the
// unlisted label.
std::string_view privacy_label(Privacy p) {
  switch (p) {
    case Privacy::Public:
      return "Открытый";
    case Privacy::Private:
      return "Приватный";
    default:
      return "По ссылке";
  }
}

// Value sent to the API as status.privacyStatus. Any value other than Public and Private is sent
// as "unlisted".
std::string_view privacy_api_text(Privacy p) {
  switch (p) {
    case Privacy::Public:
      return "public";
    case Privacy::Private:
      return "private";
    default:
      return "unlisted";
  }
}

// The title is measured in characters after trimming, so 100 Cyrillic letters pass even though
// they take 200 bytes. The description is measured in raw bytes.
Status validate_video_metadata(const VideoMetadata& m) {
  if (text::trim(m.title).empty() || text::char_count(m.title) > 100)
    return fail("Введите название длиной до 100 символов.");
  if (m.description.size() > 5000) return fail("Описание должно занимать не более 5000 байт UTF-8.");
  auto angled = [](std::string_view s) { return s.find_first_of("<>") != std::string_view::npos; };
  if (angled(m.title) || angled(m.description)) return fail("Название и описание не могут содержать < или >.");
  return {};
}

// Decodes lossily and drops '<', '>' and control characters. It keeps at most `limit` code points,
// and dropped characters do not count toward it. Example: "a<b\n" with limit 2 gives "ab".
std::string sanitize_metadata_text(std::string_view input, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  for (char32_t c : text::decode_utf8_lossy(input)) {
    if (kept >= limit) break;
    if (c == '<' || c == '>' || text::is_control(c)) continue;
    text::append_utf8(out, c);
    ++kept;
  }
  return out;
}

// The title is sent trimmed, as validate_video_metadata measured it. The description is sent as
// given.
std::string upload_session_body(const VideoMetadata& m) {
  // nlohmann's objects keep their keys in byte order and dump compactly.
  nlohmann::json body = {
      {"snippet", {{"description", m.description}, {"title", std::string(text::trim(m.title))}}},
      {"status", {{"privacyStatus", std::string(privacy_api_text(m.privacy))}, {"selfDeclaredMadeForKids", m.made_for_kids}}},
  };
  // With the replace handler, invalid UTF-8 becomes U+FFFD instead of making dump throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Turns the first error reason in a JSON reply into a user message when it is a known quota,
// API-disabled or no-channel code. Otherwise, or when the body is not strict JSON, it returns
// prefix, " HTTP ", the status and "."; for example, status 403 gives "<prefix> HTTP 403.".
std::string api_error_message(std::string_view prefix, const HttpResponse& reply) {
  if (std::optional<json::Document> doc = json::parse_strict(reply.body)) {
    // /error/errors/0/reason, where "0" is the first item of an array or the member "0" of an object.
    const json::Value* reason = doc->root().find("error");
    if (reason) reason = reason->find("errors");
    if (reason) reason = reason->is_array() ? reason->at(0) : reason->find("0");
    if (reason) reason = reason->find("reason");
    // A reason that is present but not a string falls through to the HTTP fallback.
    if (reason && reason->is_string()) {
      const std::string_view r = reason->text();
      if (r == "quotaExceeded" || r == "dailyLimitExceeded" || r == "uploadLimitExceeded")
        return "Достигнут лимит загрузок YouTube или квота проекта Google Cloud.";
      if (r == "accessNotConfigured" || r == "serviceDisabled")
        return "Включите YouTube Data API v3 в проекте Velko в Google Cloud.";
      if (r == "channelNotFound" || r == "youtubeSignupRequired") return "Для выбранного аккаунта нужен канал YouTube.";
    }
  }
  return std::string(prefix) + " HTTP " + std::to_string(reply.status) + ".";
}

// Opens a resumable session for a file of file_size bytes. On success it returns the session URL
// exactly as the Location header sent it. Any later chunk PUT goes to that URL with the same
// Authorization header.
Result<std::string> start_upload_session(std::string_view authorization, const VideoMetadata& m,
                                         std::uint64_t file_size) {
  auto net = current_network();
  const ServiceHosts& hosts = net->hosts;
  std::string body = upload_session_body(m);
  std::string url =
      "https://" + hosts.upload_host() + "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status";
  // Subscribers are notified unless this is turned off; the parameter is only added to switch that
  // off.
  if (!m.notify_subscribers) url += "&notifySubscribers=false";
  Result<HttpResponse> r = send_google_request("POST", url,
                                               {{"Authorization", std::string(authorization)},
                                                {"Content-Type", "application/json; charset=UTF-8"},
                                                {"X-Upload-Content-Type", "application/octet-stream"},
                                                {"X-Upload-Content-Length", std::to_string(file_size)}},
                                               as_bytes(body));
  // A transport failure is passed on unchanged.
  if (!r) return r.failure();
  // Only 200 opens a session. Any other status is reported with the API's reason when one can be
  // found.
  if (r->status != 200) return fail(api_error_message("Не удалось начать загрузку на YouTube.", *r));
  if (!r->location) return fail(kSessionGone);
  // The token will follow this address: only the upload endpoint on an API host will do.
  Result<Url> u = check_api_url(*r->location, hosts.api);
  // Both the host and the exact path must match. Otherwise the bearer token would be sent to
  // whatever address the reply named.
  if (!u || (*u->host != hosts.upload_host() && *u->host != hosts.data_host()) || u->path != "/upload/youtube/v3/videos")
    return fail(kSessionGone);
  // parse_form decodes the query. An "upload_id=" with an empty value does not count.
  bool has_id = false;
  for (const auto& [name, value] : parse_form(u->query.value_or("")))
    has_id = has_id || (name == "upload_id" && !value.empty());
  if (!has_id) return fail(kSessionGone);
  return std::move(*r->location);
}

// Example: " 30 " gives 30000. A date or any other non-number gives 0. A value whose product would
// overflow saturates at the largest uint64.
std::uint64_t retry_after_ms(const std::optional<std::string>& header) {
  if (!header) return 0;
  std::optional<std::uint64_t> secs = text::parse_u64(text::trim(*header));
  if (!secs) return 0;
  if (*secs > std::numeric_limits<std::uint64_t>::max() / 1000) return std::numeric_limits<std::uint64_t>::max();
  return *secs * 1000;
}

// Sends one chunk, or an empty status query, and sorts the reply. 200/201 means Done. 308 means
// Incomplete, at the next byte the server lacks. 404/410 means Fatal, the session is gone. 429 and
// 5xx are Retryable. Every other status is Fatal with the API's message.
ChunkOutcome put_upload_chunk(std::string_view session_url, std::string_view authorization,
                              std::string_view content_range, Bytes body) {
  Result<HttpResponse> r = send_google_request("PUT", session_url,
                                               {{"Authorization", std::string(authorization)},
                                                {"Content-Length", std::to_string(body.size())},
                                                {"Content-Range", std::string(content_range)},
                                                {"Content-Type", "application/octet-stream"}},
                                               body);
  // A transport error carries no wait hint, so the caller's own backoff decides the pause.
  if (!r) return chunk::Retryable{0};
  std::uint64_t wait = retry_after_ms(r->retry_after);
  std::uint16_t s = r->status;
  if (s == 200 || s == 201) return chunk::Done{std::move(r->body)};
  // 308 means more is needed. Without a Range header the server holds nothing, so the next byte is
  // 0. "bytes=0-8388607" means bytes 0..8388607 are stored, so the next byte is 8388608.
  if (s == 308) {
    if (!r->range) return chunk::Incomplete{0};
    std::string_view range = text::trim(*r->range);
    // Only a range that starts at byte 0 is understood; anything else leaves the stored state
    // unknown.
    if (!range.starts_with("bytes=0-")) return chunk::Fatal{kUnconfirmed};
    // substr(8) skips the eight characters of "bytes=0-".
    std::optional<std::uint64_t> last = text::parse_u64(range.substr(8));
    // Refusing the largest value keeps the +1 below from wrapping to 0.
    if (!last || *last == std::numeric_limits<std::uint64_t>::max()) return chunk::Fatal{kUnconfirmed};
    return chunk::Incomplete{*last + 1};
  }
  if (s == 404 || s == 410) return chunk::Fatal{kSessionGone};
  if (s == 429 || (s >= 500 && s <= 599)) return chunk::Retryable{wait};
  return chunk::Fatal{api_error_message("YouTube отклонил передачу.", *r)};
}

// Sleeps in slices of at most 50 ms and checks the stop flag before each slice, so a stop is
// noticed within about 50 ms. For example, 120 ms sleeps 50, 50, 20. When ms is 0 it returns at
// once without checking the flag.
Status sleep_cancellable(std::uint64_t ms, const CancelFlag& cancel) {
  auto net = current_network();
  while (ms > 0) {
    if (cancel.load(std::memory_order_relaxed)) return fail(kStopped);
    std::uint64_t slice = std::min<std::uint64_t>(ms, 50);
    net->sleep(std::chrono::milliseconds(slice));
    ms -= slice;
  }
  return {};
}

// Reads the final reply. The id must be a string of exactly 11 characters drawn from A–Z, a–z,
// 0–9, '-' and '_'. A status member, when present, must hold a text privacyStatus or none;
// otherwise the result counts as unconfirmed.
Result<UploadedVideo> finish_upload(std::string_view body) {
  std::optional<json::Document> doc = json::parse_strict(body);
  if (!doc) return fail(kUnconfirmed);
  auto video = json::Record::of(doc->root(), 2);
  if (!video) return fail(kUnconfirmed);
  const json::Value* id = video->get(0, "id");
  if (!id || !id->is_string()) return fail(kUnconfirmed);
  std::optional<std::string> privacy;
  if (const json::Value* st = video->get(1, "status")) {
    auto status = json::Record::of(*st, 1);
    if (!status) return fail(kUnconfirmed);
    bool bad = false;
    privacy = json::optional_text(*status, 0, "privacyStatus", bad);
    if (bad) return fail(kUnconfirmed);
  }
  const std::string_view vid = id->text();
  bool good = vid.size() == 11;
  for (char c : vid)
    good = good && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  if (!good) return fail(kUnconfirmed);
  UploadedVideo out;
  // The link is built from the configured watch host, never from the reply.
  out.link = "https://" + current_network()->hosts.watch + "/watch?v=" + std::string(vid);
  // A missing or unknown privacy string leaves out.privacy at the UploadedVideo default.
  if (privacy == "unlisted") out.privacy = Privacy::Unlisted;
  if (privacy == "public") out.privacy = Privacy::Public;
  if (privacy == "private") out.privacy = Privacy::Private;
  return out;
}

// Order of steps: validate, check for a stop, open the file, check the size, report progress 0,
// open the session, then the chunk loop. The loop ends only by returning: finished, stopped,
// failed, or unconfirmed after kMaxAttempts tries in a row without progress.
Result<UploadedVideo> upload_video(std::string_view access_token, const std::filesystem::path& path,
                                   const VideoMetadata& metadata, const ProgressSink& progress,
                                   const CancelFlag& cancel) {
  if (Status s = validate_video_metadata(metadata); !s) return s.failure();
  if (cancel.load(std::memory_order_relaxed)) return fail(kStopped);
  // A stop ends a chunk still on its way, too; the loop then reports the stop.
  StopRequestsOnThisThread stop_requests(cancel);
  std::unique_ptr<platform::SharedReadFile> file = platform::open_shared_read_file(path);
  // An empty file is refused before any request, because a session for 0 bytes could not take a
  // chunk.
  if (!file || file->size() == 0) return fail("Не удалось открыть готовый видеофайл, или файл пуст.");
  const std::uint64_t size = file->size();
  if (size > kLargestFile) return fail("YouTube принимает файлы размером до 256 ГиБ.");
  const std::string authorization = "Bearer " + std::string(access_token);
  // Reported before the session request, so the user sees the total while it is pending.
  progress(0, size);
  Result<std::string> session = start_upload_session(authorization, metadata, size);
  // A session request cut off by a stop is reported as a stop, not as the network error it caused.
  if (!session) return cancel.load(std::memory_order_relaxed) ? fail(kStopped) : session.failure();

  // Allocated once and reused for every chunk. A file smaller than one chunk gets a buffer only as
  // large as the file.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(size, kChunkSize)));
  std::uint64_t offset = 0, pause = kFirstPause;
  int attempts = 0;
  // When set, the next turn asks for the committed range instead of sending data.
  bool ask = false;
  for (;;) {
    if (attempts >= kMaxAttempts) return fail(kUnconfirmed);
    if (cancel.load(std::memory_order_relaxed)) return fail(kStopped);
    // Every byte has been sent but no Done has arrived, so the loop keeps asking until the server
    // answers 200/201 or the attempts run out.
    if (offset >= size) ask = true;
    ChunkOutcome outcome;
    if (ask) {
      outcome = put_upload_chunk(*session, authorization, "bytes */" + std::to_string(size), {});
    } else {
      // Example: for a 20971520-byte file at offset 16777216, n = 4194304 and the range is "bytes
      // 16777216-20971519/20971520".
      std::uint64_t n = std::min(size - offset, kChunkSize);
      std::span<std::uint8_t> part(buffer.data(), static_cast<std::size_t>(n));
      if (Status rd = file->read_exact_at(offset, part); !rd)
        return fail("Не удалось прочитать готовый файл. " + rd.error());
      std::string range =
          "bytes " + std::to_string(offset) + "-" + std::to_string(offset + n - 1) + "/" + std::to_string(size);
      outcome = put_upload_chunk(*session, authorization, range, part);
    }
    // After a retryable outcome it is unknown how much of the chunk arrived, so the next turn asks
    // instead of resending. Done and Incomplete clear the flag.
    ask = std::holds_alternative<chunk::Retryable>(outcome) || std::holds_alternative<chunk::Fatal>(outcome);
    if (auto* r = std::get_if<chunk::Retryable>(&outcome)) {
      // The wait is the larger of the backoff and the server's hint, capped at 8000. For example,
      // pause 1000 with a 30-second hint waits 8000 ms, and pause 2000 with no hint waits 2000 ms.
      if (Status s = sleep_cancellable(std::min(kLongestPause, std::max(pause, r->retry_after_ms)), cancel); !s)
        return s.failure();
      pause = std::min(pause * 2, kLongestPause);
      ++attempts;
      continue;
    }
    if (auto* f = std::get_if<chunk::Fatal>(&outcome)) return fail(f->message);
    if (auto* d = std::get_if<chunk::Done>(&outcome)) {
      progress(size, size);
      return finish_upload(d->body);
    }
    std::uint64_t next = std::get<chunk::Incomplete>(outcome).next;
    // The server may not report fewer bytes than it already confirmed, nor more than the file
    // holds.
    if (next > size || next < offset) return fail(kUnconfirmed);
    // No progress: the same chunk is sent again, and it counts as an attempt.
    if (next == offset) {
      ++attempts;
      continue;
    }
    offset = next;
    progress(next, size);
    // Progress resets both the attempt count and the backoff.
    attempts = 0;
    pause = kFirstPause;
  }
}

}  // namespace velko::youtube
