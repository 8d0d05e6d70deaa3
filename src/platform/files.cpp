// The portable half of the file layer: random names over exclusive creation.
#include <array>
#include <cstdint>

#include "platform/files.hpp"
#include "platform/os.hpp"

namespace velko::platform {

namespace {

// Each accepted random byte maps to one of these 62 characters.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Name collisions are retried up to this many times before the last error is reported.
constexpr int kNameAttempts = 1024;

// create returns 0 when it made the entry and an OS error code otherwise. Only "already exists"
// leads to another name; any other error ends the search with that error's text.
template <class Create>
Result<std::filesystem::path> create_unique(const std::filesystem::path& folder, std::string_view prefix,
                                            std::string_view suffix, Create create) {
  OsErrorCode last = 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto chars = random_alphanumeric(6);
    // If random bytes cannot be had, the search ends at once with the system's last error text.
    if (!chars) return fail(os_error_text(last_os_error()));
    std::string name(prefix);
    name += *chars;
    name += suffix;
    std::filesystem::path p = folder / path_from_utf8(name);
    last = create(p);
    if (last == 0) return p;
    if (!error_is_already_exists(last)) break;
  }
  return fail(os_error_text(last));
}

}  // namespace

std::string error_code_text(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return os_error_text(ec.value());
  // Codes outside the system category keep their message, with the number appended as "(os error
  // N)".
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::optional<std::string> random_alphanumeric(std::size_t n) {
  std::string out;
  out.reserve(n);
  std::array<std::uint8_t, 32> buf{};
  // Bytes come in batches of 32, and rejected bytes can leave a batch short, so the loop refills
  // until n characters are out.
  while (out.size() < n) {
    if (!fill_random(buf)) return std::nullopt;
    for (std::uint8_t b : buf) {
      // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
      if (b >= 248) continue;
      // Byte 100 gives 100 % 62 = 38, which is 'm'.
      out.push_back(kAlphabet[b % kAlphabet.size()]);
      if (out.size() == n) break;
    }
  }
  return out;
}

Result<std::filesystem::path> create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                                                 std::string_view suffix, bool temporary) {
  return create_unique(folder, prefix, suffix,
                       [temporary](const std::filesystem::path& p) { return create_new_file(p, temporary); });
}

Result<std::filesystem::path> create_unique_directory(const std::filesystem::path& folder, std::string_view prefix) {
  // Directories take no suffix.
  return create_unique(folder, prefix, {}, [](const std::filesystem::path& p) { return create_new_directory(p); });
}

}  // namespace velko::platform
