#pragma once
// The two YouTube windows over the main window: the account window (channel,
// sign-in, consent, policies) and the upload window (file, form, progress,
// result). What they show and when their buttons work are pure functions here.
#include <span>
#include <string>
#include <string_view>

#include "ui/style.hpp"
#include "ui/youtube/youtube_state.hpp"

namespace velko::ui {

inline constexpr std::string_view kAccountWindowId = "velko-youtube-account";
inline constexpr std::string_view kUploadWindowId = "velko-youtube-upload";

// The addresses the windows open; all built here, all https.
inline constexpr std::string_view kVelkoPrivacyUrl = "https://velko.app/privacy/";
inline constexpr std::string_view kVelkoTermsUrl = "https://velko.app/terms/";
inline constexpr std::string_view kYouTubeTermsUrl = "https://www.youtube.com/t/terms";
inline constexpr std::string_view kGooglePrivacyUrl = "https://policies.google.com/privacy";
inline constexpr std::string_view kGooglePermissionsUrl = "https://myaccount.google.com/permissions";

inline constexpr std::string_view kDataUseNotice =
    "Velko использует YouTube Data API. Приложение получает название, ID и аватар канала, а при подтверждении "
    "отправляет в Google выбранный файл, название, описание, аудиторию и доступ. Токен обновления хранится в "
    "диспетчере учётных данных Windows. Данные канала и ссылки на ролики хранятся в памяти приложения. "
    "«Отключить Google» отзывает доступ и удаляет токен.";

struct LinkSpec {
  std::string_view text;
  std::string_view url;
};
std::span<const LinkSpec> product_links();
std::span<const LinkSpec> provider_links();

// --- The account window ---

// NoClient: a build without a Google client says so instead of offering a sign-in.
enum class ChannelPart { Card, SignInPrompt, NoClient, Nothing };
ChannelPart account_channel_part(const YouTubeState& s);

struct AccountButtons {
  bool sign_in_shown = false;
  bool sign_in_enabled = false;
  bool cancel_shown = false;
  bool cancel_enabled = false;
  bool disconnect_shown = false;
};
AccountButtons account_buttons(const YouTubeState& s);

// --- The upload window ---

// An upload of the panel runs.
bool uploading(const YouTubeState& s);

enum class UploadMainButton { CopyLink, Upload, ConnectChannel };
struct UploadButtons {
  UploadMainButton main = UploadMainButton::ConnectChannel;
  std::string_view main_label;
  bool main_enabled = true;
  bool cancel_shown = false;
  bool cancel_enabled = false;
  bool close_enabled = true;
};
UploadButtons upload_buttons(const YouTubeState& s, bool auto_running);

// The progress display: the bar's fill and "{:.1} / {:.1} МБ".
float upload_progress_fraction(std::uint64_t sent, std::uint64_t total);
std::string upload_progress_label(std::uint64_t sent, std::uint64_t total);

// Starts the upload from the form, when everything it needs is there.
void start_panel_upload(YouTubeState& s, const YouTubeContext& ctx);

// --- Drawing ---

// Once per frame: the account window when its flag is set, else the upload
// window when its flag is set. `auto_running` greys out what the Auto scenario
// must not be disturbed in.
void show_youtube_windows(YouTubeState& s, const YouTubeContext& ctx, const Palette& p, bool auto_running);

// The privacy selector; `id_salt` keeps its state apart from other selectors.
// True when the user chose a value in this frame.
bool show_privacy_combo(const char* id_salt, youtube::Privacy& current, std::span<const youtube::Privacy> offered);

// The terms note with its link to the YouTube terms; true when the link was
// clicked in this frame (the caller opens kYouTubeTermsUrl).
bool show_terms_note(const Palette& p);

// A text link drawn in the accent colour; true when clicked.
bool link_button(const Palette& p, std::string_view text, std::string_view id);

}  // namespace velko::ui
