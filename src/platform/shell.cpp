/*
 * Decides what may be handed to the desktop shell and sends it to a ShellOpener. Text that passes
 * is_https_link goes to open_link, text naming an existing folder goes to open_folder, and
 * anything else is refused with kLinkRefused. A result path is first sorted by plan_result_folder
 * through a KindOf callback, so callers can supply kinds without touching the disk. It is then
 * shown as a folder, shown as a selected file, or reported missing, and open_result_folder turns
 * any failure into one notice that begins with kResultFolderFailed.
 */
#include "platform/shell.hpp"

#include <fmt/format.h>

#include "platform/os.hpp"
#include "platform/windows_path.hpp"

namespace velko::platform {

// The cast to long long gives fmt one fixed integer type, whatever width intptr_t has.
std::string shell_code_text(std::intptr_t code) {
  return fmt::format("Код оболочки Windows {}.", static_cast<long long>(code));
}

bool is_https_link(std::string_view t) {
  constexpr std::string_view kScheme = "https://";
  // Text no longer than the scheme cannot hold a host, so it is refused before any scan.
  if (t.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = t[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  // The whole text, scheme included, must be printable ASCII: control bytes, space (0x20), DEL and
  // non-ASCII bytes fail, and so do the punctuation marks listed below.
  for (char c : t) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    switch (c) {
      case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
        return false;
      default:
        break;
    }
  }
  const std::string_view rest = t.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Any '@' counts as user information and is refused, even when the user part is empty.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  // A host, optionally with a port.
  const std::string_view host = authority.substr(0, authority.rfind(':') == std::string_view::npos
                                                        ? authority.size()
                                                        : authority.rfind(':'));
  return !host.empty() && host != "[]";
}

std::optional<FileKind> file_kind(const std::filesystem::path& p) {
  auto meta = file_metadata(p);
  if (!meta) return std::nullopt;
  return meta->kind;
}

Status open_in_shell(ShellOpener& shell, std::string_view text) {
  if (is_https_link(text)) return shell.open_link(text);
  // The path's extended-length prefix is dropped where a plain path names the same place, before
  // its kind is asked.
  const std::filesystem::path p = plain_windows_path(path_from_utf8(text));
  // The empty check keeps empty text from being looked up; file_kind follows links, so a link to a
  // folder opens too.
  if (!text.empty() && file_kind(p) == FileKind::Directory) return shell.open_folder(p);
  return fail(std::string(kLinkRefused));
}

// t.kind starts as Missing, so an empty path, an unreadable one, or one that is neither a folder
// nor a regular file stays Missing.
ResultFolderTarget plan_result_folder(const std::filesystem::path& p, const KindOf& kind_of) {
  ResultFolderTarget t;
  t.path = plain_windows_path(p);
  if (t.path.empty()) return t;
  const auto kind = kind_of(t.path);
  if (kind == FileKind::Directory)
    t.kind = ResultFolderTarget::Kind::Folder;
  else if (kind == FileKind::Regular)
    t.kind = ResultFolderTarget::Kind::File;
  return t;
}

std::optional<std::string> open_result_folder(ShellOpener& shell, const std::filesystem::path& p,
                                              const KindOf& kind_of) {
  const ResultFolderTarget t = plan_result_folder(p, kind_of);
  Status st;
  switch (t.kind) {
    case ResultFolderTarget::Kind::Folder:
      st = shell.open_folder(t.path);
      break;
    case ResultFolderTarget::Kind::File:
      st = shell.show_file(t.path);
      break;
    case ResultFolderTarget::Kind::Missing:
      st = fail(fmt::format("Папка «{}» не найдена.", path_to_utf8(t.path)));
      break;
  }
  // A successful Status gives no notice; otherwise the shell's text, or the missing-folder text,
  // follows kResultFolderFailed after a space.
  if (st) return std::nullopt;
  return fmt::format("{} {}", kResultFolderFailed, st.error());
}

}  // namespace velko::platform
