/*
 * Builds zenity command lines for the open-files and pick-folder dialogs, turns zenity's output
 * back into paths, and picks the LC_ALL to run it with. Both argument builders share add_common,
 * which sets the title, a start folder checked by existing_folder, and modal attachment to an
 * owner window.
 */
#include "platform/dialogs.hpp"

#include <cctype>
#include <string_view>
#include <system_error>

#include "common/text.hpp"
#include "platform/os.hpp"

namespace velko::platform {

std::optional<std::filesystem::path> existing_folder(const std::optional<std::filesystem::path>& folder) {
  if (!folder || folder->empty()) return std::nullopt;
  std::error_code ec;
  // The error_code form never throws; a folder that cannot be examined counts as absent. The
  // folder is returned as given.
  if (!std::filesystem::is_directory(*folder, ec)) return std::nullopt;
  return folder;
}

namespace {

// A glob that matches the extension in any letter case: "mp4" → "*.[mM][pP]4".
std::string any_case_glob(std::string_view ext) {
  if (ext == "*") return "*";
  std::string g = "*.";
  for (char c : ext) {
    // The cast to unsigned char is needed because isalpha, tolower and toupper take only
    // non-negative values or EOF.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      g += '[';
      g += static_cast<char>(std::tolower(u));
      g += static_cast<char>(std::toupper(u));
      g += ']';
    } else {
      g += c;
    }
  }
  return g;
}

void add_common(std::vector<std::string>& args, const std::string& title,
                const std::optional<std::filesystem::path>& start, NativeWindow owner) {
  args.push_back("--title=" + title);
  if (auto folder = existing_folder(start)) {
    std::string f = path_to_utf8(*folder);
    if (f.empty() || f.back() != '/') f += '/';  // a trailing slash opens the folder itself
    args.push_back("--filename=" + f);
  }
  // --modal and --attach are added only for a nonzero owner window.
  if (owner) {
    args.push_back("--modal");
    args.push_back("--attach=" + std::to_string(owner));
  }
}

}  // namespace

std::vector<std::string> zenity_open_files_args(const OpenFilesDialog& d) {
  // The newline separator matches zenity_paths, which splits the output on newlines.
  std::vector<std::string> args{"--file-selection", "--multiple", "--separator=\n"};
  add_common(args, d.title, d.start_folder, d.owner);
  for (const FileFilter& f : d.filters) {
    // A filter named "Video" with {"mp4","mkv"} gives "Video | *.[mM][pP]4 *.[mM][kK][vV]".
    std::string spec = f.name + " |";
    for (const std::string& e : f.extensions) spec += " " + any_case_glob(e);
    args.push_back("--file-filter=" + spec);
  }
  return args;
}

std::vector<std::string> zenity_pick_folder_args(const PickFolderDialog& d) {
  std::vector<std::string> args{"--file-selection", "--directory"};
  add_common(args, d.title, d.start_folder, d.owner);
  return args;
}

std::vector<std::filesystem::path> zenity_paths(std::string_view out) {
  std::vector<std::filesystem::path> paths;
  std::size_t pos = 0;
  // Using <= lets the last segment be read when it has no trailing newline. Empty output yields
  // one empty line, which is skipped.
  while (pos <= out.size()) {
    std::size_t nl = out.find('\n', pos);
    if (nl == std::string_view::npos) nl = out.size();
    std::string_view line = out.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) paths.push_back(path_from_utf8(line));
    pos = nl + 1;
  }
  return paths;
}

std::optional<std::string> zenity_locale(const std::optional<std::string>& lc_all,
                                         const std::optional<std::string>& lc_ctype,
                                         const std::optional<std::string>& lang) {
  // The first one set and not empty decides the character set, as in the C library.
  std::string in_force;
  for (const auto* v : {&lc_all, &lc_ctype, &lang})
    if (*v && !(*v)->empty()) {
      in_force = **v;
      break;
    }
  // language[_territory][.charset][@modifier]
  if (const std::size_t dot = in_force.find('.'); dot != std::string::npos) {
    std::string_view charset(in_force);
    charset = charset.substr(dot + 1);
    charset = charset.substr(0, charset.find('@'));
    if (text::ascii_iequals(charset, "UTF-8") || text::ascii_iequals(charset, "UTF8")) return std::nullopt;
  }
  return std::string("C.UTF-8");
}

}  // namespace velko::platform
