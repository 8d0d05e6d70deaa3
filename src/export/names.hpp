#pragma once
// How results are named and placed: the naming rule of a result, the user's
// name template, the scratch file ffmpeg writes into, and the move of a finished
// file to the first free name.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/os.hpp"

namespace velko::exporting {

// The naming rule of one result.
struct NameSpec {
  enum class Kind : std::uint8_t { Cut, CutNumbered, Joined, Merged, Named };

  Kind kind = Kind::Cut;
  std::uint64_t number = 0;  // CutNumbered
  platform::OsString name;   // Named: the whole base name

  static NameSpec cut() { return {}; }
  static NameSpec cut_numbered(std::uint64_t n) { return {Kind::CutNumbered, n, {}}; }
  static NameSpec joined() { return {Kind::Joined, 0, {}}; }
  static NameSpec merged() { return {Kind::Merged, 0, {}}; }
  static NameSpec named(platform::OsString base) { return {Kind::Named, 0, std::move(base)}; }

  bool operator==(const NameSpec&) const = default;
};

inline constexpr std::size_t kComponentLimit = 255;
inline constexpr std::size_t kTemplateLimit = 246;
inline constexpr std::size_t kBaseNameBudget = 250;
inline constexpr std::uint64_t kMaxResultNumber = 9999;

// n with at least two digits: 01, 12, 123.
std::string two_digit_number(std::uint64_t n);
// Length of an OS string in UTF-16 units (what Windows limits names by).
std::size_t utf16_units(const platform::OsString& s);
std::size_t utf16_units(std::string_view utf8);
// The source's file stem, or "video" when it has none or an empty one.
platform::OsString source_stem(const std::filesystem::path& source);

// The user's template for one result. An empty template gives CutNumbered(n);
// otherwise Named, or the sentence telling what is wrong with the template.
Result<NameSpec> render_name_template(std::string_view name_template, const std::filesystem::path& source,
                                      std::uint64_t n);

// The base name (no extension) of a result. Only names made from the source's
// stem are cut to fit: stem + suffix + extension stay within 250 UTF-16 units.
platform::OsString output_base_name(const NameSpec& spec, const std::filesystem::path& source,
                                    std::string_view extension);

// "" or "." plus the extension without its leading full stops.
std::string normalize_extension(std::string_view extension);

// A result's file while ffmpeg writes it. Dropping it deletes the file unless
// find_free_result_name has moved it to its final name.
class ScratchFile {
 public:
  ScratchFile(std::filesystem::path folder, platform::OsString base, std::string extension,
              std::filesystem::path scratch_path)
      : folder_(std::move(folder)),
        base_(std::move(base)),
        extension_(std::move(extension)),
        path_(std::move(scratch_path)) {}
  ScratchFile(ScratchFile&& o) noexcept;
  ScratchFile& operator=(ScratchFile&& o) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  const std::filesystem::path& folder() const { return folder_; }
  const platform::OsString& base() const { return base_; }
  const std::string& extension() const { return extension_; }
  const std::filesystem::path& path() const { return path_; }

  // Deletes the file now; the object then owns nothing.
  void remove();
  // Gives the file up without deleting it (it has been moved away).
  void release() { owned_ = false; }

 private:
  std::filesystem::path folder_;
  platform::OsString base_;
  std::string extension_;
  std::filesystem::path path_;
  bool owned_ = true;
};

// Creates the folder, makes it canonical and creates an empty, exclusive
// ".velko-XXXXXX" + extension file in it. The failure is the OS error text.
Result<ScratchFile> make_scratch_name(const std::filesystem::path& folder, const std::filesystem::path& source,
                                      std::string_view extension, const NameSpec& spec);

// The same record around an existing file (a split part); nothing is created.
ScratchFile scratch_for_part(std::filesystem::path part_file, const std::filesystem::path& folder,
                             const std::filesystem::path& source, std::string_view extension, const NameSpec& spec);

// Moves the scratch file to base + extension, or base + "_NN" + extension for
// the first free NN from 02 to 9999, never replacing anything. The scratch file
// is gone afterwards either way. Returns the final path (without \\?\ when the
// plain form is a valid Windows path).
Result<std::filesystem::path> find_free_result_name(ScratchFile scratch);

}  // namespace velko::exporting
