#include "support/app_window.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/os.hpp"
#include "support/support.hpp"

namespace velko::test {

namespace fs = std::filesystem;

platform::DialogResult ScriptedDialogs::open_files(const platform::OpenFilesDialog& d) {
  // Recorded before while_open runs, so a test's while_open can already see this request.
  files.push_back(d);
  ++opened;
  if (while_open) while_open();
  return next_files;
}

platform::DialogResult ScriptedDialogs::pick_folder(const platform::PickFolderDialog& d) {
  folders.push_back(d);
  if (while_open) while_open();
  return next_folder;
}

Status RecordingShell::open_folder(const fs::path& p) {
  // The call is logged even when it is refused, so `calls` keeps every attempt in order.
  calls.emplace_back("folder", p);
  if (refusal) return fail(*refusal);
  return {};
}

Status RecordingShell::show_file(const fs::path& p) {
  calls.emplace_back("file", p);
  if (refusal) return fail(*refusal);
  return {};
}

Status RecordingShell::open_link(std::string_view link) {
  // Links are never refused; `refusal` applies only to folders and files.
  links.emplace_back(link);
  return {};
}

media::TextureHandle ReadingTextures::create(std::string_view name, std::size_t width, std::size_t height,
                                             std::span<const std::uint8_t> rgba) {
  read_all(rgba);
  return gl_.create(name, width, height, rgba);
}

void ReadingTextures::replace(media::TextureHandle texture, std::size_t width, std::size_t height,
                              std::span<const std::uint8_t> rgba) {
  read_all(rgba);
  gl_.replace(texture, width, height, rgba);
}

void ReadingTextures::release(media::TextureHandle texture) { gl_.release(texture); }

void ReadingTextures::read_all(std::span<const std::uint8_t> rgba) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
  // Adds whole 8-byte words, using memcpy so unaligned data is fine, then the leftover bytes one
  // at a time. For 21 bytes, two words cover 0..15, then bytes 16..20 are added singly.
  for (; i + 8 <= rgba.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, rgba.data() + i, sizeof word);
    sum += word;
  }
  for (; i < rgba.size(); ++i) sum += rgba[i];
  // Added to a member so the reads have a visible effect and are kept.
  sum_ += sum;
}

std::shared_ptr<ManualClock> loop_clock() {
  // A function-local static, so every caller gets the same clock.
  static const auto clock = std::make_shared<ManualClock>();
  return clock;
}

app::AppDeps window_app_deps(const fs::path& settings, ScriptedDialogs** dialogs, RecordingShell** shell) {
  app::AppDeps d = app::AppDeps::system();
  d.find_tools = [] { return std::optional<media::Tools>(media::Tools{ffmpeg_exe(), ffprobe_exe()}); };
  d.settings_dir = [settings]() -> Result<fs::path> { return settings; };
  d.load_google_client = [] { return std::shared_ptr<const youtube::GoogleClient>(); };
  d.cpu_has_avx2 = [] { return false; };
  d.file_dialogs = [dialogs] {
    // A new picker is made for each call, and `*dialogs` ends up pointing at the newest one, which
    // the App owns.
    auto r = std::make_unique<ScriptedDialogs>();
    if (dialogs) *dialogs = r.get();
    return std::unique_ptr<platform::FileDialogs>(std::move(r));
  };
  d.shell_opener = [shell] {
    auto r = std::make_unique<RecordingShell>();
    if (shell) *shell = r.get();
    return std::unique_ptr<platform::ShellOpener>(std::move(r));
  };
  d.install_drop_target = nullptr;  // drops arrive as SDL events
  d.textures = std::make_shared<ReadingTextures>();
  return d;
}

fs::path make_clip(const fs::path& dir, std::string_view name, const std::string& source) {
  const fs::path out = dir / platform::path_from_utf8(name);
  std::string err;
  if (!run_ffmpeg({"-f", "lavfi", "-i", source, "-c:v", "libopenh264", "-pix_fmt", "yuv420p", "-b:v", "1M", "-g", "12",
                   platform::path_to_utf8(out)},
                  &err))
    ADD_FAILURE() << "could not make " << name << ": " << err;
  return out;
}

}  // namespace velko::test
