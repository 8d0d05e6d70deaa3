#include "youtube/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>
#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace velko::youtube::json {

// Builds the tree from the parser's events, refusing a repeated key and
// nesting beyond the limit. A key is compared with the few before it in its
// own object as it arrives; an object with more keys has them sorted once it
// ends, by their hash and then by their bytes: that costs no more than n log n
// however the keys were chosen (a hash table's look-ups could be made to
// collide). So a reply is read in time in proportion to its size, up to that
// factor.
class Builder {
 public:
  // Decoded strings never take more bytes than their text, so their buffer is
  // taken once and never moves. A value takes at least two bytes of the text
  // with what parts it from the next (the last one less), so the values' array
  // is taken once too.
  Builder(Document& doc, std::size_t text_size) : doc_(doc) {
    doc_.values_.clear();
    doc_.values_.reserve(text_size / 2 + 1);
    doc_.chars_ = std::make_unique_for_overwrite<char[]>(text_size);
    chars_left_ = text_size;
  }

  bool null() {
    put(Value::Kind::null);
    return true;
  }
  bool boolean(bool b) {
    put(Value::Kind::boolean).u_.b = b;
    return true;
  }
  bool integer(std::int64_t n) {
    put(Value::Kind::integer).u_.i = n;
    return true;
  }
  bool unsigned_integer(std::uint64_t n) {
    put(Value::Kind::unsigned_integer).u_.u = n;
    return true;
  }
  bool floating(double d) {
    put(Value::Kind::floating).u_.d = d;
    return true;
  }
  bool string(const char* s, std::size_t n) {
    const char* kept = keep(s, n);
    if (!kept) return false;
    Value& v = put(Value::Kind::string);
    v.u_.s = kept;
    v.size_ = static_cast<std::uint32_t>(n);
    return true;
  }
  bool key(const char* s, std::size_t n) {
    const char* kept = keep(s, n);
    if (!kept) return false;
    const Key k{0, {kept, n}};
    const std::size_t from = open_.back().keys_from;
    if (keys_.size() - from < kSortFrom) {
      for (std::size_t i = from; i < keys_.size(); ++i)
        if (keys_[i] == k) return false;
    }
    keys_.push_back(k);
    Value& v = doc_.values_.emplace_back();
    v.kind_ = Value::Kind::key;
    v.u_.s = kept;
    v.size_ = static_cast<std::uint32_t>(n);
    return true;
  }
  bool start(Value::Kind kind) {
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) return false;
    put(kind);
    open_.push_back({doc_.values_.size() - 1, keys_.size(), 0});
    return true;
  }
  bool end() {
    Open& o = open_.back();
    Value& v = doc_.values_[o.at];
    v.u_.span = doc_.values_.size() - o.at;
    v.size_ = o.count;
    if (keys_.size() - o.keys_from > kSortFrom) {
      const auto first = keys_.begin() + static_cast<std::ptrdiff_t>(o.keys_from);
      for (auto k = first; k != keys_.end(); ++k) k->hash = std::hash<std::string_view>()(k->text);
      std::sort(first, keys_.end());
      if (std::adjacent_find(first, keys_.end()) != keys_.end()) return false;
    }
    keys_.resize(o.keys_from);
    open_.pop_back();
    return true;
  }

 private:
  // Beyond this many members an object's keys are checked when it ends.
  static constexpr std::size_t kSortFrom = 16;

  struct Key {
    std::size_t hash;  // set only for the sort
    std::string_view text;
    bool operator==(const Key&) const = default;
    auto operator<=>(const Key&) const = default;
  };

  Value& put(Value::Kind kind) {
    if (!open_.empty()) ++open_.back().count;
    Value& v = doc_.values_.emplace_back();
    v.kind_ = kind;
    return v;
  }
  const char* keep(const char* s, std::size_t n) {
    if (n > chars_left_) return nullptr;
    char* to = doc_.chars_.get() + chars_used_;
    if (n) std::memcpy(to, s, n);
    chars_used_ += n;
    chars_left_ -= n;
    return to;
  }

  struct Open {
    std::size_t at;         // the array or object
    std::size_t keys_from;  // its keys in keys_
    std::uint32_t count;    // its items or members so far
  };

  Document& doc_;
  std::vector<Open> open_;
  // The keys of the open objects, outermost first.
  std::vector<Key> keys_;
  std::size_t chars_used_ = 0;
  std::size_t chars_left_ = 0;
};

namespace {

// RapidJSON's events, with UTF-8 checked by the reader.
class RapidEvents {
 public:
  explicit RapidEvents(Builder& b) : b_(b) {}
  bool Null() { return b_.null(); }
  bool Bool(bool v) { return b_.boolean(v); }
  // Numbers come as their text (see number()).
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return number(s, s + n); }
  bool String(const char* s, rapidjson::SizeType n, bool) { return whole(s, n) && b_.string(s, n); }
  bool Key(const char* s, rapidjson::SizeType n, bool) { return whole(s, n) && b_.key(s, n); }
  bool StartObject() { return b_.start(Value::Kind::object); }
  bool EndObject(rapidjson::SizeType) { return b_.end(); }
  bool StartArray() { return b_.start(Value::Kind::array); }
  bool EndArray(rapidjson::SizeType) { return b_.end(); }

 private:
  // The reader checks the text's UTF-8 but writes a lone "\uDC00".."\uDFFF"
  // escape as it is: the bytes ED B0..BF, which valid UTF-8 never holds.
  // Read as nlohmann reads them: an integer that fits 64 bits stays one, the
  // rest is the nearest double, and what overflows a double is refused.
  // (RapidJSON's own conversion turns some overflows into small numbers.)
  bool number(const char* s, const char* end) {
    if (std::none_of(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; })) {
      if (*s == '-') {
        std::int64_t v = 0;
        if (std::from_chars(s, end, v).ec == std::errc()) return b_.integer(v);
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(s, end, v).ec == std::errc()) return b_.unsigned_integer(v);
      }
    }
    double d = 0;
    if (std::from_chars(s, end, d).ec == std::errc()) return b_.floating(d);
    // Out of range either way: what underflows reads as the library reads it
    // (zero, or a denormal), what overflows is refused.
    const nlohmann::json v = nlohmann::json::parse(s, end, nullptr, /*allow_exceptions=*/false);
    return v.is_number_float() && b_.floating(v.get<double>());
  }
  static bool whole(const char* s, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i)
      if (static_cast<unsigned char>(s[i - 1]) == 0xED && static_cast<unsigned char>(s[i]) >= 0xA0) return false;
    return true;
  }
  Builder& b_;
};

// nlohmann's events, for the few numbers RapidJSON refuses as too big where
// nlohmann reads a finite value (0e400, or 309 digits just under the largest).
class NlohmannEvents {
 public:
  using Json = nlohmann::json;
  explicit NlohmannEvents(Builder& b) : b_(b) {}
  bool null() { return b_.null(); }
  bool boolean(bool v) { return b_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return b_.integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return b_.unsigned_integer(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return b_.floating(v); }
  bool string(Json::string_t& s) { return b_.string(s.data(), s.size()); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return b_.start(Value::Kind::object); }
  bool start_array(std::size_t) { return b_.start(Value::Kind::array); }
  bool end_object() { return b_.end(); }
  bool end_array() { return b_.end(); }
  bool key(Json::string_t& k) { return b_.key(k.data(), k.size()); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  Builder& b_;
};

}  // namespace

std::optional<Document> parse_strict(std::string_view text) {
  // A NUL byte belongs nowhere in JSON text, and either parser would take one
  // for the end of the input and ignore what follows.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Lengths are kept in 32 bits.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  Document doc;
  {
    Builder b(doc, text.size());
    RapidEvents events(b);
    // One UTF-8 byte order mark may lead the text.
    std::string_view body = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
    rapidjson::MemoryStream in(body.data(), body.size());
    rapidjson::Reader reader;
    // Without kParseStopWhenDoneFlag anything but white space after the value fails.
    constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
    const rapidjson::ParseResult r = reader.Parse<kFlags>(in, events);
    if (r) return doc;
    if (r.Code() != rapidjson::kParseErrorNumberTooBig) return std::nullopt;
  }
  Builder b(doc, text.size());
  NlohmannEvents events(b);
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &events, nlohmann::json::input_format_t::json,
                                 /*strict=*/true))
    return std::nullopt;
  return doc;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const Value *k = first(), *stop = after(); k != stop; k = (k + 1)->after())
    if (k->text() == key) return k + 1;
  return nullptr;
}

const Value* Value::at(std::size_t index) const {
  if (index >= size()) return nullptr;
  const Value* child = first();
  for (std::size_t i = 0; i < index; ++i) child = value_at(child)->after();
  return value_at(child);
}

std::optional<Record> Record::of(const Value& v, std::size_t fields) {
  if (v.is_object()) return Record(&v);
  if (v.is_array() && v.size() == fields) return Record(&v);
  return std::nullopt;
}

const Value* Record::get(std::size_t index, std::string_view key) const {
  const Value* found = v_->is_object() ? v_->find(key) : v_->at(index);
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
  return std::string(v->text());
}

}  // namespace velko::youtube::json
