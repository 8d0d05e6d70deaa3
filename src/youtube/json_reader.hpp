#pragma once
// The strict JSON reading of service replies: a repeated key fails, nesting is
// limited to 128 levels, only white space may follow the value. Typed records
// are read from an object or from an array of all their values in order.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velko::youtube::json {

using Value = nlohmann::json;

inline constexpr int kMaxDepth = 128;

std::optional<Value> parse_strict(std::string_view text);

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
