#include "youtube/json_reader.hpp"

#include <set>
#include <vector>

namespace velko::youtube::json {

namespace {
struct Refused {};
}  // namespace

std::optional<Value> parse_strict(std::string_view text) {
  std::vector<std::set<std::string>> keys;
  int depth = 0;
  auto check = [&](int /*depth*/, Value::parse_event_t event, Value& parsed) -> bool {
    switch (event) {
      case Value::parse_event_t::object_start:
        keys.emplace_back();
        [[fallthrough]];
      case Value::parse_event_t::array_start:
        if (++depth > kMaxDepth) throw Refused{};
        break;
      case Value::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        --depth;
        break;
      case Value::parse_event_t::array_end:
        --depth;
        break;
      case Value::parse_event_t::key:
        if (keys.empty() || !keys.back().insert(parsed.get<std::string>()).second) throw Refused{};
        break;
      default:
        break;
    }
    return true;
  };
  try {
    // The parser itself refuses anything but white space after the value.
    Value v = Value::parse(text.begin(), text.end(), check, /*allow_exceptions=*/true);
    return v;
  } catch (const Refused&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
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
