#include "youtube/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <functional>
#include <string>
#include <utility>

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

// A JSON number's text as a value: an integer that fits 64 bits stays one, the
// rest is the nearest double; what overflows a double is refused, what
// underflows is zero of its sign. Each step is std::from_chars, the same on
// every system, and costs the text's length.
bool read_number(Builder& b, const char* s, const char* end) {
  if (std::none_of(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; })) {
    if (*s == '-') {
      std::int64_t v = 0;
      if (std::from_chars(s, end, v).ec == std::errc()) return b.integer(v);
    } else {
      std::uint64_t v = 0;
      if (std::from_chars(s, end, v).ec == std::errc()) return b.unsigned_integer(v);
    }
  }
  double d = 0;
  const auto r = std::from_chars(s, end, d);
  if (r.ptr != end) return false;
  if (r.ec == std::errc()) return b.floating(d);
  if (r.ec != std::errc::result_out_of_range) return false;
  // Out of range: the place of the first digit that is not zero, plus the
  // exponent, tells a number of at least 1 (too big) from one below 1 (too small).
  const bool negative = *s == '-';
  const char* p = negative ? s + 1 : s;
  std::int64_t place = 0;  // of the first significant digit, 1 for units
  bool seen = false, in_fraction = false;
  for (; p != end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      in_fraction = true;
    } else if (!seen && *p == '0') {
      if (in_fraction) --place;
    } else if (!seen) {
      seen = true;
      if (in_fraction) break;
      place = 1;
    } else if (!in_fraction) {
      if (place < (std::int64_t{1} << 60)) ++place;
    }
  }
  while (p != end && *p != 'e' && *p != 'E') ++p;
  std::int64_t exponent = 0;
  if (p != end) {
    ++p;
    const bool minus = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+')) ++p;
    // Saturates far beyond any place a text can give, and far below where
    // the product would overflow: a larger exponent decides the same way.
    constexpr std::int64_t kLimit = std::int64_t{1} << 56;
    for (; p != end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), kLimit);
    if (minus) exponent = -exponent;
  }
  if (seen && place + exponent > 0) return false;  // overflows
  return b.floating(negative ? -0.0 : 0.0);
}

// RapidJSON's events, with UTF-8 checked by the reader. Numbers come as their
// text; `numbers` holds the texts of the numbers in order where the reader was
// given a copy of the reply with each number written as 0 (see parse_strict).
class RapidEvents {
 public:
  RapidEvents(Builder& b, const std::vector<std::string_view>* numbers) : b_(b), numbers_(numbers) {}
  bool Null() { return b_.null(); }
  bool Bool(bool v) { return b_.boolean(v); }
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    if (!numbers_) return read_number(b_, s, s + n);
    if (next_ >= numbers_->size()) return false;
    const std::string_view t = (*numbers_)[next_++];
    return read_number(b_, t.data(), t.data() + t.size());
  }
  bool String(const char* s, rapidjson::SizeType n, bool) { return whole(s, n) && b_.string(s, n); }
  bool Key(const char* s, rapidjson::SizeType n, bool) { return whole(s, n) && b_.key(s, n); }
  bool StartObject() { return b_.start(Value::Kind::object); }
  bool EndObject(rapidjson::SizeType) { return b_.end(); }
  bool StartArray() { return b_.start(Value::Kind::array); }
  bool EndArray(rapidjson::SizeType) { return b_.end(); }
  std::size_t used() const { return next_; }

 private:
  // The reader checks the text's UTF-8 but writes a lone "\uDC00".."\uDFFF"
  // escape as it is: the bytes ED B0..BF, which valid UTF-8 never holds.
  static bool whole(const char* s, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i)
      if (static_cast<unsigned char>(s[i - 1]) == 0xED && static_cast<unsigned char>(s[i]) >= 0xA0) return false;
    return true;
  }
  Builder& b_;
  const std::vector<std::string_view>* numbers_;
  std::size_t next_ = 0;
};

bool digit(char c) { return c >= '0' && c <= '9'; }

// The length of the JSON number at the start of `t`, 0 when none starts there.
std::size_t number_length(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !digit(t[i])) return 0;
  if (t[i] == '0')
    ++i;
  else
    while (i < t.size() && digit(t[i])) ++i;
  if (i < t.size() && t[i] == '.') {
    if (i + 1 >= t.size() || !digit(t[i + 1])) return 0;
    for (++i; i < t.size() && digit(t[i]);) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    if (j >= t.size() || !digit(t[j])) return 0;
    while (j < t.size() && digit(t[j])) ++j;
    i = j;
  }
  return i;
}

// The characters a number is written with. Outside strings, in valid text, a
// run of them that starts with a sign, a point or a digit is one number: what
// follows a number is white space, a comma or a bracket ("true" holds an "e",
// but no run starts in it).
bool number_char(char c) { return digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }
bool number_start(char c) { return digit(c) || c == '-' || c == '+' || c == '.'; }

// A copy of the text in which every number outside strings is written as 0,
// with the numbers' own texts in order; nothing when a run of number
// characters is not exactly one well-formed number. RapidJSON refuses some
// numbers it cannot compute (a mantissa of over 308 digits, a large exponent)
// that are finite; it reads the copy, and each number is taken from its own
// text. Each run is replaced whole, by one number, so the copy is valid
// exactly when the text is apart from the numbers' size; in a valid text the
// numbers the reader meets are these, in this order.
std::optional<std::string> numbers_as_zeros(std::string_view text, std::vector<std::string_view>& numbers) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (number_start(c)) {
      std::size_t n = 1;
      while (i + n < text.size() && number_char(text[i + n])) ++n;
      const std::string_view run = text.substr(i, n);
      if (number_length(run) != n) return std::nullopt;
      numbers.push_back(run);
      out += '0';
      i += n;
      continue;
    }
    if (c == '"') in_string = true;
    out += c;
    ++i;
  }
  return out;
}

// `used`: how many of `numbers` the reader took.
bool read_with_rapidjson(std::string_view text, Builder& b, const std::vector<std::string_view>* numbers,
                         rapidjson::ParseErrorCode& error, std::size_t* used = nullptr) {
  RapidEvents events(b, numbers);
  // One UTF-8 byte order mark may lead the text.
  std::string_view body = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
  rapidjson::MemoryStream in(body.data(), body.size());
  rapidjson::Reader reader;
  // Without kParseStopWhenDoneFlag anything but white space after the value fails.
  constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult r = reader.Parse<kFlags>(in, events);
  error = r.Code();
  if (used) *used = events.used();
  return !r.IsError();
}

}  // namespace

std::optional<Document> parse_strict(std::string_view text) {
  // A NUL byte belongs nowhere in JSON text, and the parser would take one
  // for the end of the input and ignore what follows.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Lengths are kept in 32 bits.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  Document doc;
  rapidjson::ParseErrorCode error = rapidjson::kParseErrorNone;
  {
    Builder b(doc, text.size());
    if (read_with_rapidjson(text, b, nullptr, error)) return doc;
    if (error != rapidjson::kParseErrorNumberTooBig) return std::nullopt;
  }
  std::vector<std::string_view> numbers;
  const std::optional<std::string> zeros = numbers_as_zeros(text, numbers);
  if (!zeros) return std::nullopt;
  Builder b(doc, text.size());
  std::size_t used = 0;
  if (!read_with_rapidjson(*zeros, b, &numbers, error, &used) || used != numbers.size()) return std::nullopt;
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
