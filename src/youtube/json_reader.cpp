#include "youtube/json_reader.hpp"

#include <utility>
#include <vector>

namespace velko::youtube::json {

namespace {

// Builds the value tree from the parser's events, refusing a repeated key and
// nesting beyond the limit as they arrive. No event walks back over what was
// read before it (a key costs one look-up in its own object), so a reply is
// read in time in proportion to its size.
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
  bool start_object(std::size_t) { return open(Value(Value::value_t::object)); }
  bool start_array(std::size_t) { return open(Value(Value::value_t::array)); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Value::string_t& k) {
    auto& members = open_.back()->get_ref<Value::object_t&>();
    auto [it, inserted] = members.try_emplace(std::move(k));
    if (!inserted) return false;
    slot_ = &it->second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Where the next value goes: the root, an array's end, or the member named by the last key.
  Value* place(Value&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Value::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Value&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Value&& v) {
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) return false;
    open_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Value& root_;
  // The open objects and arrays, outermost first. An array gains no items
  // while a value inside it is open, so none of these moves while it is open.
  std::vector<Value*> open_;
  Value* slot_ = nullptr;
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
