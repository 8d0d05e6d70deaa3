#pragma once
// Google sign-in for an installed program (loopback redirect and PKCE), the
// token requests, and the refresh token kept in the system's credential store.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/loopback.hpp"
#include "youtube/events.hpp"
#include "youtube/url.hpp"

namespace velko::youtube {

struct GoogleClient {
  std::string client_id;
  std::optional<std::string> client_secret;
};

// Shown where a build carries no client.
inline constexpr std::string_view kNoClientMessage = "В этой сборке отсутствует клиент YouTube.";
// The end of every Google installed-application client id.
inline constexpr std::string_view kClientIdSuffix = ".apps.googleusercontent.com";

// The client compiled into this build, or nothing when the build has none.
std::shared_ptr<const GoogleClient> load_google_client();
Result<GoogleClient> parse_google_client_json(std::string_view json_text);

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

// The two scope URIs, space-separated, for the given Data API host.
std::string scope_text(std::string_view data_host);
// The credential-store target of a client's refresh token.
std::string credential_target(const GoogleClient& client);

Result<std::string> sign_in_with_google(const GoogleClient& client, const EventSink& sink, const CancelFlag& cancel);
Result<std::string> wait_for_oauth_callback(platform::LoopbackListener& listener, std::uint16_t port,
                                            std::string_view expected_state, const CancelFlag& cancel);
Result<TokenResponse> exchange_authorization_code(std::string_view form_body);
// The access token, nothing when there is no usable refresh token, or a message.
Result<std::optional<std::string>> refresh_access_token(const GoogleClient& client);
Status revoke_google_access(const GoogleClient& client);
Result<TokenResponse> parse_token_response(std::string_view body);
bool oauth_error_is(std::string_view body, std::string_view code);
Result<std::string> random_url_token();
// Base64 with the URL-safe alphabet, no padding.
std::string base64url(std::span<const std::uint8_t> bytes);
// The S256 code challenge of a verifier.
Result<std::string> code_challenge(std::string_view verifier);
void write_callback_page(platform::LoopbackConnection& connection, std::string_view status, std::string_view page);
std::string append_client_secret(std::string form, const GoogleClient& client);

Result<std::optional<std::string>> read_refresh_token(std::string_view target);
Status store_refresh_token(std::string_view target, std::string_view token);
Status delete_refresh_token(std::string_view target);

}  // namespace velko::youtube
