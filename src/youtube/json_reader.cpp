#include "youtube/json_reader.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace velko::youtube::json {

namespace {

// Builds the value tree from the parser's events, refusing a repeated key and
// nesting beyond the limit as they arrive. No event walks back over what was
// read before it (a key costs one look-up in its own object), so a reply is
// read in time in proportion to its size. The items of open arrays gather on
// one shared stack and move into their array, sized once, when it closes.
class StrictBuilder {
 public:
  explicit StrictBuilder(Value& root) : root_(root) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(Value::number_integer_t n) { return put(Value(n)); }
  bool number_unsigned(Value::number_unsigned_t n) { return put(Value(n)); }
  bool number_float(Value::number_float_t n, const Value::string_t&) { return put(Value(n)); }
  bool string(Value::string_t& s) { return put(Value(std::move(s))); }
  bool binary(Value::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value(Value::value_t::object), false); }
  bool start_array(std::size_t) { return open(Value(Value::value_t::array), true); }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool end_array() {
    const Open top = open_.back();
    open_.pop_back();
    auto& array = at(top.where).get_ref<Value::array_t&>();
    const auto first = items_.begin() + static_cast<std::ptrdiff_t>(top.first_item);
    array.reserve(static_cast<std::size_t>(items_.end() - first));
    std::move(first, items_.end(), std::back_inserter(array));
    items_.erase(first, items_.end());
    return true;
  }
  bool key(Value::string_t& k) {
    auto& members = at(open_.back().where).get_ref<Value::object_t&>();
    auto [it, inserted] = members.try_emplace(std::move(k));
    if (!inserted) return false;
    slot_ = &it->second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // A value's home: a member or the root, which never move, or a place on the item stack.
  struct Where {
    Value* fixed = nullptr;
    std::size_t item = 0;
  };
  struct Open {
    Where where;
    bool array = false;
    std::size_t first_item = 0;
  };

  Value& at(const Where& w) { return w.fixed ? *w.fixed : items_[w.item]; }
  Where place(Value&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return {&root_};
    }
    if (open_.back().array) {
      items_.push_back(std::move(v));
      return {nullptr, items_.size() - 1};
    }
    *slot_ = std::move(v);
    return {slot_};
  }
  bool put(Value&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Value&& v, bool array) {
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) return false;
    const Where w = place(std::move(v));
    open_.push_back({w, array, items_.size()});
    return true;
  }

  Value& root_;
  std::vector<Open> open_;   // outermost first
  std::vector<Value> items_;  // the items of the open arrays, outermost first
  Value* slot_ = nullptr;     // the member the last key named
};

}  // namespace

std::optional<Value> parse_strict(std::string_view text) {
  // A NUL byte belongs nowhere in JSON text, and the parser would take one for
  // the end of the input and ignore what follows.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Value v;
  StrictBuilder builder(v);
  // Strict: anything but white space after the value fails.
  if (!Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, /*strict=*/true))
    return std::nullopt;
  return v;
}

std::optional<Record> Record::of(const Value& v, std::size_t fields) {
  if (v.is_object()) return Record(&v);
  if (v.is_array() && v.size() == fields) return Record(&v);
  return std::nullopt;
}

const Value* Record::get(std::size_t index, std::string_view key) const {
  const Value* found = nullptr;
  if (v_->is_object()) {
    auto it = v_->find(key);
    if (it != v_->end()) found = &*it;
  } else {
    found = &(*v_)[index];
  }
  if (found && found->is_null()) return nullptr;
  return found;
}

std::optional<std::string> optional_text(const Record& r, std::size_t index, std::string_view key, bool& bad) {
  const Value* v = r.get(index, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return v->get<std::string>();
}

}  // namespace velko::youtube::json
