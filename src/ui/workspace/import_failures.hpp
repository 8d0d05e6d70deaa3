#pragma once
// The files whose import failed, for the problem list: one entry per path, in
// the order of the first failure. A Join from Explorer may bring a million of
// them, so every change finds its entry by the path's key, and the list is
// drawn by laying out only the lines in view.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/chunked_vector.hpp"
#include "common/gradual_hash.hpp"
#include "common/release_queue.hpp"
#include "platform/os.hpp"
#include "ui/style.hpp"

namespace velko::ui {

// A file whose import failed; a later failure of the same path replaces name and message.
struct ImportFailure {
  std::filesystem::path path;
  std::string name;
  std::string message;
  bool operator==(const ImportFailure&) const = default;
};

// "{} — {}" with the failure's name and message.
std::string import_failure_line(const ImportFailure& failure);

class ImportFailureList {
 public:
  ImportFailureList() = default;
  // The list holding these failures in order, each path once (the later one wins).
  explicit ImportFailureList(std::vector<ImportFailure> failures);

  // A later failure of a path already listed replaces its name and message in
  // place; otherwise the failure is appended.
  void record(std::filesystem::path path, std::string name, std::string message);
  // Removes the path's entry; false when there was none.
  bool erase(const std::filesystem::path& path);
  void clear();  // at once
  // The same, the storage handed to `released` to be freed over later frames.
  void clear(ReleaseQueue& released);
  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  // The entries in order (a copy, for tests and readers that want them all).
  std::vector<ImportFailure> entries() const;

  // Draws one wrapped line per entry at the cursor, each after 4 points of
  // space, in 12 points; only those inside the clip rectangle are laid out,
  // and the cursor ends below the last one, as if all were drawn.
  void show_lines(const Rgba& colour) const;
  // Lines laid out by the last show_lines, for tests and benchmarks.
  std::size_t lines_drawn() const { return lines_drawn_; }

  // Failures recorded so far, new or renewed: a change tells that one came.
  std::uint64_t records() const { return records_; }
  // The line of the failure recorded last, while it is listed, as the last
  // show_lines laid it out: its top below the first line's and its height.
  struct LineBox {
    float top = 0;
    float height = 0;
  };
  std::optional<LineBox> newest_box() const { return newest_box_; }

 private:
  struct Slot {
    ImportFailure failure;
    std::string line;  // import_failure_line, made once per change
    bool live = true;
    mutable float height = 0;  // of its line's box as last measured or estimated; 0 once removed
    mutable std::uint64_t measured = 0;  // the layout it was measured in; 0: not since its change
  };
  // What a line's box depends on besides its text.
  struct Layout {
    float wrap_width = -1;
    float font_size = 0;
    float gap = 0;      // the space above a line
    float spacing = 0;  // the item spacing below it
    bool operator==(const Layout&) const = default;
  };
  void set_height(std::size_t i, float h) const;
  void push_height(float h);
  double height_before(std::size_t i) const;
  double total_height() const { return height_before(slots_.size()); }
  std::size_t slot_at(double offset) const;  // the first slot whose box ends below this offset
  // Measures the slot's box in the current layout; the font of the lines is pushed.
  void measure(std::size_t i) const;

  // Both grow a fixed block at a time and never move what they hold: a list
  // copied whole to one twice its size took 8 MiB in one frame at 524,288.
  ChunkedVector<Slot> slots_;
  GradualHashTable<std::unordered_map<platform::OsString, std::size_t>> index_;  // live slots by path key
  std::size_t live_ = 0;
  // Layout: the boxes' heights in a Fenwick tree, so that the line at a scroll
  // offset and the height above a line are found in log n steps.
  mutable ChunkedVector<double> tree_;
  mutable Layout layout_;
  mutable std::uint64_t layout_id_ = 1;
  mutable float one_line_ = 0;  // the box of an unwrapped line: the estimate for an unmeasured one
  mutable std::size_t remeasure_from_ = 0;  // the next slot the measuring in the background looks at
  mutable std::size_t lines_drawn_ = 0;
  std::uint64_t records_ = 0;
  std::optional<std::size_t> newest_;  // the slot recorded last, while it is live
  mutable std::optional<LineBox> newest_box_;
};

}  // namespace velko::ui
