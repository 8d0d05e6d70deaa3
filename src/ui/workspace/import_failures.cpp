#include "ui/workspace/import_failures.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include "platform/path_compare.hpp"
#include "ui/layout.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

namespace {

// Lines measured again in one frame after the width changed, and slots looked
// at for it: the frame's cost stays bounded however long the list.
constexpr std::size_t kMeasuresPerFrame = 2048;
constexpr std::size_t kVisitsPerFrame = 65536;

std::size_t low_bit(std::size_t i) { return i & (~i + 1); }

}  // namespace

ImportFailureList::ImportFailureList(std::vector<ImportFailure> failures) {
  for (auto& f : failures) record(std::move(f.path), std::move(f.name), std::move(f.message));
}

void ImportFailureList::record(std::filesystem::path path, std::string name, std::string message) {
  ++records_;
  platform::OsString key = platform::path_key(path);
  if (const auto* held = index_.find(key)) {
    const std::size_t i = held->second;
    newest_ = i;
    Slot& s = slots_[i];
    s.failure.name = std::move(name);
    s.failure.message = std::move(message);
    s.line = import_failure_line(s.failure);
    s.measured = 0;
    remeasure_from_ = std::min(remeasure_from_, i);
    return;
  }
  newest_ = slots_.size();
  index_.insert({std::move(key), slots_.size()});
  Slot s;
  s.failure = ImportFailure{std::move(path), std::move(name), std::move(message)};
  s.line = import_failure_line(s.failure);
  slots_.push_back(std::move(s));
  push_height(one_line_);
  ++live_;
}

bool ImportFailureList::erase(const std::filesystem::path& path) {
  const platform::OsString key = platform::path_key(path);
  const auto* held = index_.find(key);
  if (!held) return false;
  const std::size_t i = held->second;
  index_.erase(key);
  if (newest_ == i) newest_.reset();
  // The slot stays, empty and of no height, so no removal ever moves the
  // others; the slots go with the list.
  Slot& s = slots_[i];
  s.live = false;
  s.failure = ImportFailure{};
  s.line = std::string();
  set_height(i, 0);
  --live_;
  return true;
}

void ImportFailureList::clear(ReleaseQueue& released) {
  released.add(std::move(slots_));
  index_.clear(released);
  tree_.clear();
  live_ = 0;
  remeasure_from_ = 0;
  newest_.reset();
  newest_box_.reset();
}

void ImportFailureList::clear() {
  ReleaseQueue now;
  clear(now);
  now.release_some(static_cast<std::size_t>(-1));
}

std::vector<ImportFailure> ImportFailureList::entries() const {
  std::vector<ImportFailure> out;
  out.reserve(live_);
  slots_.for_each([&](const Slot& s) {
    if (s.live) out.push_back(s.failure);
  });
  return out;
}

// ---- heights: a Fenwick tree over the slots, 1-based ----

void ImportFailureList::push_height(float h) {
  // The new node covers the slots (n - low_bit(n), n].
  const std::size_t n = slots_.size();
  slots_.back().height = h;
  if (tree_.empty()) tree_.push_back(0.0);
  tree_.push_back(h + height_before(n - 1) - height_before(n - low_bit(n)));
}

void ImportFailureList::set_height(std::size_t i, float h) const {
  const double delta = static_cast<double>(h) - slots_[i].height;
  slots_[i].height = h;
  if (delta == 0) return;
  for (std::size_t k = i + 1; k < tree_.size(); k += low_bit(k)) tree_[k] += delta;
}

double ImportFailureList::height_before(std::size_t i) const {
  double sum = 0;
  for (std::size_t k = i; k > 0; k -= low_bit(k)) sum += tree_[k];
  return sum;
}

std::size_t ImportFailureList::slot_at(double offset) const {
  const std::size_t n = slots_.size();
  std::size_t step = 1;
  while (step * 2 <= n) step *= 2;
  std::size_t pos = 0;
  for (; step > 0; step /= 2) {
    if (pos + step <= n && tree_[pos + step] <= offset) {
      pos += step;
      offset -= tree_[pos];
    }
  }
  return pos;
}

void ImportFailureList::measure(std::size_t i) const {
  const Slot& s = slots_[i];
  const float text = ImGui::CalcTextSize(s.line.data(), s.line.data() + s.line.size(), false, layout_.wrap_width).y;
  set_height(i, layout_.gap + text + layout_.spacing);
  s.measured = layout_id_;
}

// ---- drawing ----

void ImportFailureList::show_lines(const Rgba& colour) const {
  lines_drawn_ = 0;
  newest_box_.reset();
  if (slots_.empty()) return;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::PushFont(font(12));
  const Layout now{ImGui::CalcWrapWidthForPos(start, 0.0f), ImGui::GetFontSize(), pt(4),
                   ImGui::GetStyle().ItemSpacing.y};
  one_line_ = now.gap + now.font_size + now.spacing;
  if (!(now == layout_)) {
    // Every line is measured again; until then it keeps its old height.
    layout_ = now;
    ++layout_id_;
    remeasure_from_ = 0;
  }
  // Lines not measured in this layout yet, a bounded number per frame.
  for (std::size_t visits = 0, measured = 0;
       remeasure_from_ < slots_.size() && visits < kVisitsPerFrame && measured < kMeasuresPerFrame;
       ++remeasure_from_, ++visits) {
    const Slot& s = slots_[remeasure_from_];
    if (s.live && s.measured != layout_id_) {
      measure(remeasure_from_);
      ++measured;
    }
  }
  if (remeasure_from_ < slots_.size()) request_next_frame();
  if (newest_) {
    if (slots_[*newest_].measured != layout_id_) measure(*newest_);
    // Its box: the space above it and its text, without the spacing below.
    newest_box_ = LineBox{static_cast<float>(height_before(*newest_)), slots_[*newest_].height - layout_.spacing};
  }

  // The lines in view, each measured before it is drawn.
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect clip = window->ClipRect;
  const double top = std::max(0.0, static_cast<double>(clip.Min.y - start.y));
  double bottom = static_cast<double>(clip.Max.y - start.y);
  // A window that fits itself to its content is measured unseen in its first
  // frame: a screenful of lines, as it will show them.
  if (window->HiddenFramesCannotSkipItems > 0 || clip.Max.y <= clip.Min.y)
    bottom = top + static_cast<double>(ImGui::GetMainViewport()->Size.y);
  for (std::size_t i = slot_at(top); i < slots_.size();) {
    const double y = height_before(i);
    if (y >= bottom) break;
    const Slot& s = slots_[i];
    if (s.measured != layout_id_) measure(i);
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + static_cast<float>(y) + layout_.gap));
    wrapped_text_item(s.line, 12, colour);
    access_report(AccessNode{AccessRole::Label, s.line});
    ++lines_drawn_;
    i = std::max(i + 1, slot_at(height_before(i + 1)));
  }
  ImGui::PopFont();

  // The cursor ends where it would after drawing every line.
  const double total = total_height();
  if (total > 0) {
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + static_cast<float>(total) - layout_.spacing));
    ImGui::Dummy(ImVec2(0, 0));
  }
}

}  // namespace velko::ui
