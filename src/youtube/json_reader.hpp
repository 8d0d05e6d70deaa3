#pragma once
// The strict JSON reading of service replies: a repeated key fails, nesting is
// limited to 128 levels, only white space may follow the value. Typed records
// are read from an object or from an array of all their values in order.
//
// A reply is read into one read-only tree: its values lie in one array in the
// order of the text (a member's key just before its value) and its strings in
// one buffer, so reading costs a few allocations however many values it has.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::youtube::json {

inline constexpr int kMaxDepth = 128;

// One value of a Document; it lives as long as the Document.
class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object, key };

  class Iterator;

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_boolean() const { return kind_ == Kind::boolean; }
  bool is_number() const { return kind_ == Kind::integer || kind_ == Kind::unsigned_integer || kind_ == Kind::floating; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_object() const { return kind_ == Kind::object; }

  // Each only for its own kind.
  bool boolean() const { return u_.b; }
  std::int64_t integer() const { return u_.i; }
  std::uint64_t unsigned_integer() const { return u_.u; }
  double floating() const { return u_.d; }
  std::string_view text() const { return {u_.s, size_}; }

  // The items of an array or the members of an object; 0 for anything else.
  std::size_t size() const { return is_array() || is_object() ? size_ : 0; }
  // The value of a member of an object; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;
  // The item at `index` of an array (an object's member value in order);
  // nullptr when there is none.
  const Value* at(std::size_t index) const;

  // The items of an array or the member values of an object, in order.
  Iterator begin() const;
  Iterator end() const;

 private:
  friend class Builder;
  // The first value inside this one, and the value after all of it.
  const Value* first() const { return this + 1; }
  const Value* after() const { return is_array() || is_object() ? this + u_.span : this + 1; }
  // A member's value comes just after its key.
  const Value* value_at(const Value* child) const { return is_object() ? child + 1 : child; }

  union {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double d;
    const char* s;       // string, key
    std::size_t span;    // array, object: this value and all inside it
  } u_{};
  std::uint32_t size_ = 0;  // string, key: bytes; array, object: items or members
  Kind kind_ = Kind::null;
};

class Value::Iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = const Value*;
  using reference = const Value&;

  Iterator() = default;
  const Value& operator*() const { return *value(); }
  const Value* operator->() const { return value(); }
  Iterator& operator++() {
    at_ = value()->after();
    return *this;
  }
  Iterator operator++(int) {
    Iterator was = *this;
    ++*this;
    return was;
  }
  bool operator==(const Iterator& o) const { return at_ == o.at_; }
  // An object member's key.
  std::string_view key() const { return at_->text(); }

 private:
  friend class Value;
  Iterator(const Value* at, bool members) : at_(at), members_(members) {}
  const Value* value() const { return members_ ? at_ + 1 : at_; }
  const Value* at_ = nullptr;
  bool members_ = false;
};

inline Value::Iterator Value::begin() const {
  return {is_array() || is_object() ? first() : after(), is_object()};
}
inline Value::Iterator Value::end() const { return {after(), is_object()}; }

// A whole reply read: owns its values and their strings.
class Document {
 public:
  const Value& root() const { return values_.front(); }

 private:
  friend class Builder;
  std::vector<Value> values_;
  std::unique_ptr<char[]> chars_;
};

std::optional<Document> parse_strict(std::string_view text);

// One record being read. `fields` is the number of keys the record has, for
// the array form, which must hold exactly that many values.
class Record {
 public:
  // Nothing when the value is neither an object nor an array of `fields` values.
  static std::optional<Record> of(const Value& v, std::size_t fields);
  // The value of the key (the array position for the array form); absent or
  // null gives nullptr.
  const Value* get(std::size_t index, std::string_view key) const;

 private:
  explicit Record(const Value* v) : v_(v) {}
  const Value* v_;
};

// A text member: absent or null gives an empty optional; any other type sets `bad`.
std::optional<std::string> optional_text(const Record& r, std::size_t index, std::string_view key, bool& bad);

}  // namespace velko::youtube::json
