#pragma once
// The launch request that the command line, the pipe and the application share,
// and the bytes of the hand-over: request frame, reply frame, acknowledgement.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "platform/os.hpp"

namespace velko::launch {

enum class LaunchKind : std::uint8_t { Open = 0, QuickTrim = 1, Join = 2 };

struct LaunchRequest {
  // Exactly as received: on Windows they may hold unpaired UTF-16 surrogates.
  std::vector<platform::OsString> paths;
  LaunchKind kind = LaunchKind::Open;

  bool operator==(const LaunchRequest&) const = default;
};

using Token = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kHeaderSize = 52;
inline constexpr std::size_t kMaxFrame = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxPayload = kMaxFrame - kHeaderSize;  // 0xFFFFCC
inline constexpr std::uint32_t kMaxPaths = 0x100000;
inline constexpr std::size_t kReplySize = 16;
inline constexpr std::uint8_t kAckByte = 0x06;
inline constexpr std::string_view kRequestMagic = "VELKOIN1";
inline constexpr std::string_view kReplyMagic = "VELKOAK1";

enum class WireError : std::uint8_t {
  TooShort = 0,
  TooLarge = 1,
  BadMagic = 2,
  BadVersion = 3,
  LengthMismatch = 4,
  TokenMismatch = 5,
  BadKind = 6,
  BadPaths = 7,
};

enum class ReplyStatus : std::uint8_t { Accepted = 0, Rejected = 1, Busy = 2 };

// Open: 0 or 1 path; QuickTrim: exactly 1; Join: 2 to 1,048,576.
bool kind_allows_count(LaunchKind kind, std::size_t count);

// The path as UTF-16 code units for the wire. On Windows the units are the
// path's own; elsewhere the bytes are read as UTF-8 (no overlong forms) and
// each byte that is not part of it becomes the lone unit U+DC00 + byte. An
// encoded lone surrogate is one unit, as on Windows; an encoded pair, an
// encoded DC80..DCFF, and a high one before a kept byte stay bytes, so that
// units_to_os(os_to_units(s)) == s for every byte string s.
std::u16string os_to_units(const platform::OsString& s);
platform::OsString units_to_os(std::u16string_view units);

Result<std::vector<std::uint8_t>> encode_request(const LaunchRequest& request, const Token& token,
                                                 const Token& request_id);

// Puts the token into an encoded frame's header (frames shorter than the header are left alone).
void set_frame_token(std::span<std::uint8_t> frame, const Token& token);

// Checks in a fixed order; the first failing one decides. Never reads past the bytes.
// `progress`, when given, is told the number of paths taken every
// kDecodeProgressStep paths: a million take a while on a busy machine.
inline constexpr std::uint32_t kDecodeProgressStep = 65536;
std::variant<LaunchRequest, WireError> decode_request(std::span<const std::uint8_t> frame, const Token& server_token,
                                                      const std::function<void(std::uint32_t)>& progress = {});
// The same checks without taking the paths: what decode_request would fail with, or nothing.
std::optional<WireError> check_request(std::span<const std::uint8_t> frame, const Token& server_token);

// Header fields the server looks at before it reads the payload.
struct RequestHeader {
  std::uint16_t version = 0;
  std::uint8_t kind = 0;
  Token token{};
  Token request_id{};
  std::uint32_t path_count = 0;
  std::uint32_t payload_length = 0;
  bool magic_ok = false;
};
RequestHeader read_header(std::span<const std::uint8_t, kHeaderSize> header);
// Magic, version, kind, path count and payload length within their limits.
bool header_within_limits(const RequestHeader& h);

std::array<std::uint8_t, kReplySize> encode_reply(ReplyStatus status);
// The status of a well-formed reply (magic, version 1, status at most 2).
std::optional<ReplyStatus> decode_reply(std::span<const std::uint8_t> reply);

}  // namespace velko::launch
