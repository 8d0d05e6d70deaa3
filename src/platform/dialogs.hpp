#pragma once
// The system's file and folder pickers. They block the calling (UI) thread until
// the user closes them. Behind an interface so that the application's tests can
// answer in their place.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velko::platform {

// A named filter: extensions without the dot; "*" stands for any file.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// The window a dialog belongs to: an HWND on Windows, an X11 window id elsewhere;
// 0 for none.
using NativeWindow = std::uintptr_t;

struct OpenFilesDialog {
  std::string title;
  std::vector<FileFilter> filters;  // in the order shown; the first is chosen
  std::optional<std::filesystem::path> start_folder;
  NativeWindow owner = 0;
};

struct PickFolderDialog {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
  NativeWindow owner = 0;
};

struct DialogResult {
  enum class Kind { Chosen, Cancelled, Failed };
  Kind kind = Kind::Cancelled;
  std::vector<std::filesystem::path> paths;  // Chosen: at least one
  std::string message;                       // Failed: what went wrong, for the log

  static DialogResult cancelled() { return {}; }
  static DialogResult failed(std::string m) { return {Kind::Failed, {}, std::move(m)}; }
  static DialogResult chosen(std::vector<std::filesystem::path> p) { return {Kind::Chosen, std::move(p), {}}; }
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // A multi-select dialog for opening existing files.
  virtual DialogResult open_files(const OpenFilesDialog& d) = 0;
  // A dialog for choosing one folder.
  virtual DialogResult pick_folder(const PickFolderDialog& d) = 0;
};

// The system's own pickers: IFileOpenDialog on Windows, zenity elsewhere (when it
// is installed; otherwise every call fails with kNoDialogMessage).
std::unique_ptr<FileDialogs> system_file_dialogs();

inline constexpr const char* kNoDialogMessage =
    "Окно выбора файлов недоступно: установите zenity (пакет zenity).";

// The start folder a dialog is given: the folder when it names an existing
// directory, else nothing (the dialog opens at its default).
std::optional<std::filesystem::path> existing_folder(const std::optional<std::filesystem::path>& folder);

// The command-line arguments of zenity for a dialog (without the program);
// paths come back one a line.
std::vector<std::string> zenity_open_files_args(const OpenFilesDialog& d);
std::vector<std::string> zenity_pick_folder_args(const PickFolderDialog& d);
// zenity's standard output as paths: one a line, empty lines skipped.
std::vector<std::filesystem::path> zenity_paths(std::string_view out);
// zenity reads its text in the locale's encoding and refuses Cyrillic in one
// that is not UTF-8, as in a bare environment's C locale: the LC_ALL to run it
// with then ("C.UTF-8"), judged from the LC_ALL, LC_CTYPE and LANG it would
// get; none when its locale is UTF-8 already (its own language stays).
std::optional<std::string> zenity_locale(const std::optional<std::string>& lc_all,
                                         const std::optional<std::string>& lc_ctype,
                                         const std::optional<std::string>& lang);

}  // namespace velko::platform
