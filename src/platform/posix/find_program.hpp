/*
 * Searches the PATH entries in order and returns the first name there that is a regular file,
 * following links. Empty and relative entries are skipped. Nothing when PATH is unset or nothing
 * matches.
 */
#pragma once
// Finding a program on PATH, only in absolute folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os.hpp"

namespace velko::platform::posix {

inline std::optional<std::filesystem::path> find_program(std::string_view name) {
  const auto path = platform::env_var("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(*path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // With PATH=":/usr/bin:bin", only /usr/bin is tried.
    if (dir.empty() || dir.front() != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / std::string(name);
    if (platform::is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace velko::platform::posix
