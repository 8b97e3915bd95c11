/*
 * Turns JSON text into Value trees and back, leaning on nlohmann/json for parsing and for the form
 * of reals. On reading, the parser's events drive a builder that keeps the open containers on a
 * stack and folds each one into its parent as it ends. On writing, mutually recursive functions
 * append the text to one string. When they meet text that is not UTF-8, that string is dropped and
 * the value is copied into a library document, whose own writer then words the error. A failure
 * comes back as nullopt, with a description if the caller passed a string for it.
 */
#include "kestrova/base/JSON.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace kestrova::base {
namespace {

// The parser's description without the piece of the document it quotes ("; last read: '...'"):
// a document from a peer may echo what it was sent, and the description can end up in a log.
// What it expected instead is kept; that comes from a fixed list.
std::string withoutQuotedInput(std::string description) {
  // The first match is the parser's own marker: if the quoted text holds the same words, they come
  // later and are cut along with it.
  const std::size_t quoted = description.find("; last read: '");
  if (quoted == std::string::npos) return description;
  std::string expected;
  // The parser puts its expectation after the quote, hence the search from the end. The quoted
  // text could hold these words too, so the tail is kept only when all of it equals a listed
  // token. "invalid literal; last read: 'x'; expected ']'" becomes "invalid literal; expected
  // ']'".
  const std::size_t at = description.rfind("; expected ");
  if (at != std::string::npos && at > quoted) {
    static const char* const kTokens[] = {"true literal",
                                          "false literal",
                                          "null literal",
                                          "string literal",
                                          "number literal",
                                          "'['",
                                          "'{'",
                                          "']'",
                                          "'}'",
                                          "':'",
                                          "','",
                                          "end of input",
                                          "'[', '{', or a literal"};
    // 11 is the length of "; expected ", so the tail starts at the token's name.
    const std::string_view tail = std::string_view(description).substr(at + 11);
    for (const char* token : kTokens)
      if (tail == token) expected = description.substr(at);
  }
  description.erase(quoted);
  return description + expected;
}

// Builds a Value straight from the parser's events; no intermediate document.
class Builder {
 public:
  explicit Builder(std::size_t maxDepth) : maxDepth_(maxDepth) {}

  bool null() { return put(Value()); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(std::int64_t i) { return put(Value(i)); }
  // 9223372036854775807 still fits and stays an integer; 9223372036854775808 becomes a real and
  // may lose its low digits.
  bool number_unsigned(std::uint64_t u) {
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return put(Value(static_cast<std::int64_t>(u)));
    return put(Value(static_cast<double>(u)));
  }
  bool number_float(double d, const std::string&) { return put(Value(d)); }
  bool string(std::string& s) { return put(Value(std::move(s))); }
  bool binary(std::vector<std::uint8_t>& b) { return put(Value(Data(b))); }
  bool start_object(std::size_t) { return open(Value(Dictionary{})); }
  // The name waits here until its value is complete, which for a container is when it closes.
  bool key(std::string& k) {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value(Array{})); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = withoutQuotedInput(ex.what());
    return false;
  }

  // Moves the root out, so call it once, after the parse has succeeded.
  std::optional<Value> result() {
    return done_ ? std::optional<Value>(std::move(root_)) : std::nullopt;
  }
  const std::string& error() const { return error_; }

 private:
  bool open(Value container) {
    // The limit counts open containers: with 2, [[1]] is read and the third bracket of [[[1]]] is
    // refused; with 0 only a bare scalar passes. Returning false stops the parser without a
    // parse_error event, so the message has to be set here.
    if (stack_.size() >= maxDepth_) {
      error_ = "JSON nesting is deeper than " + std::to_string(maxDepth_) + " levels.";
      return false;
    }
    stack_.push_back(std::move(container));
    keys_.emplace_back();
    return true;
  }
  bool close() {
    // The container is moved out before the pop destroys its slot, and both stacks are popped
    // before put, so that it lands in its parent under the parent's key. In {"a":[1]} the list
    // closes with "a" at the back of keys_.
    Value v = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    return put(std::move(v));
  }
  bool put(Value v) {
    // With nothing open, the value is the document itself: a bare scalar or the outermost
    // container, just closed.
    if (stack_.empty()) {
      root_ = std::move(v);
      done_ = true;
      return true;
    }
    Value& top = stack_.back();
    if (auto* a = top.mutableArray()) {
      a->push_back(std::move(v));
    } else if (auto* d = top.mutableDictionary()) {
      (*d)[keys_.back()] = std::move(v);  // a repeated key keeps its last value
    }
    return true;
  }

  std::size_t maxDepth_;
  std::vector<Value> stack_;
  // One slot for each entry of stack_, pushed and popped with it. An array's slot stays empty and
  // is not read.
  std::vector<std::string> keys_;
  Value root_;
  bool done_ = false;
  std::string error_;
};

// Builds the library's document depth first. It stops at the first value JSON cannot hold and may
// leave out partly filled; error must not be null.
bool toJSON(const Value& v, nlohmann::json& out, std::string* error) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out = nullptr;
      return true;
    case Value::Kind::Boolean:
      out = *v.boolean();
      return true;
    case Value::Kind::Integer:
      out = *v.integer();
      return true;
    case Value::Kind::Real:
      if (!std::isfinite(*v.real())) {
        *error = "Invalid number value (NaN or infinity) in JSON write";
        return false;
      }
      out = *v.real();
      return true;
    case Value::Kind::String:
      out = *v.string();
      return true;
    case Value::Kind::Bytes:
      *error = "Invalid type in JSON write (Data)";
      return false;
    case Value::Kind::Date:
      *error = "Invalid type in JSON write (Date)";
      return false;
    case Value::Kind::List:
      out = nlohmann::json::array();
      for (const auto& e : *v.array()) {
        nlohmann::json j;
        if (!toJSON(e, j, error)) return false;
        out.push_back(std::move(j));
      }
      return true;
    case Value::Kind::Map:
      out = nlohmann::json::object();
      for (const auto& [k, e] : *v.dictionary()) {
        nlohmann::json j;
        if (!toJSON(e, j, error)) return false;
        out[k] = std::move(j);
      }
      return true;
  }
  return false;
}

// Text that is not UTF-8: the document's own writer refuses it, and says why in its words.
std::optional<std::string> writeThroughDocument(const Value& value, std::string* err) {
  nlohmann::json j;
  // The whole value is converted before any text is checked, so if it also holds a NaN or data,
  // that is the error reported, not the bad text.
  if (!toJSON(value, j, err)) return std::nullopt;
  try {
    return j.dump();
  } catch (const std::exception& e) {
    *err = e.what();
    return std::nullopt;
  }
}

// The compact text straight from the value, byte for byte what nlohmann's dump() gives for
// the document toJSON builds, without building that document: a check-in body costs a fifth.
enum class Written { ok, failed, notUTF8 };

// One UTF-8 sequence starting at s[i], checked as strictly as nlohmann's decoder (no overlong
// forms, no surrogates, nothing past U+10FFFF); its length, or 0 when it is not one.
std::size_t sequenceLength(std::string_view s, std::size_t i) {
  // Needs i inside s and a lead byte outside ASCII; an ASCII byte gives 0 here.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  std::size_t length = 0;
  // Narrowing the second byte is what rejects E0 80 80 (overlong), ED A0 80 (the surrogate U+D800)
  // and F4 90 80 80 (U+110000). C0 and C1 could only start overlong forms, so they are no lead
  // bytes at all.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first, so that a sequence cut off by the end of the text is refused before
  // its missing bytes are read.
  if (s.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

// The bytes a string cannot hold as they are: controls, the quote and the backslash (escaped),
// and those outside ASCII (checked as UTF-8).
constexpr std::array<bool, 256> kNotPlain = [] {
  // DEL (0x7F) and the slash stay plain, as the library's writer also leaves them unescaped.
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < 0x20; ++c)
    table[c] = true;
  table['"'] = table['\\'] = true;
  for (std::size_t c = 0x80; c < 0x100; ++c)
    table[c] = true;
  return table;
}();

// The cast matters where char is signed: a byte from 0x80 up would otherwise give a negative
// index.
std::size_t plainLength(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size() && !kNotPlain[static_cast<unsigned char>(s[i])])
    ++i;
  return i - from;
}

// Appends s quoted and escaped. On false, out already holds part of the string, so the caller has
// to discard it.
bool appendString(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t i = plainLength(s, 0);
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  out.append(s.data(), i);  // text that needs no escaping goes in one piece
  while (i < s.size()) {
    if (const std::size_t plain = plainLength(s, i); plain > 0) {
      out.append(s.data() + i, plain);
      i += plain;
      // A plain run may reach the end of the text; without this break the next line would read
      // past it.
      if (i == s.size()) break;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = sequenceLength(s, i);
      if (n == 0) return false;
      out.append(s, i, n);
      i += n;
      continue;
    }
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:  // the other controls
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
  return true;
}

// The Value overload below needs this declaration: without it, its Map case would wrap the
// dictionary in a new Value, call itself and never end.
Written writeCompact(const Dictionary& d, std::string& out, std::string* error);

Written writeCompact(const Value& v, std::string& out, std::string* error) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      return Written::ok;
    case Value::Kind::Boolean:
      out += *v.boolean() ? "true" : "false";
      return Written::ok;
    case Value::Kind::Integer: {
      // The longest integer, -9223372036854775808, takes 20 characters, so the conversion cannot
      // run out of room and ec needs no check.
      char digits[24];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *v.integer());
      out.append(digits, end);
      return Written::ok;
    }
    case Value::Kind::Real:
      // The library would write null for these without complaint, so they are refused first.
      if (!std::isfinite(*v.real())) {
        *error = "Invalid number value (NaN or infinity) in JSON write";
        return Written::failed;
      }
      // 1.0 is written as "1.0", not "1", so it reads back as a real.
      out += nlohmann::json(*v.real()).dump();  // its shortest round-trip form
      return Written::ok;
    case Value::Kind::String:
      return appendString(*v.string(), out) ? Written::ok : Written::notUTF8;
    case Value::Kind::Bytes:
      *error = "Invalid type in JSON write (Data)";
      return Written::failed;
    case Value::Kind::Date:
      *error = "Invalid type in JSON write (Date)";
      return Written::failed;
    case Value::Kind::List: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : *v.array()) {
        if (!first) out.push_back(',');
        first = false;
        if (Written w = writeCompact(e, out, error); w != Written::ok) return w;
      }
      out.push_back(']');
      return Written::ok;
    }
    case Value::Kind::Map:
      return writeCompact(*v.dictionary(), out, error);
  }
  return Written::failed;
}

Written writeCompact(const Dictionary& d, std::string& out, std::string* error) {
  out.push_back('{');
  bool first = true;
  for (const auto& [k, e] : d) {
    if (!first) out.push_back(',');
    first = false;
    // Names get the same escaping and UTF-8 check as values; they come out in the map's sorted
    // order.
    if (!appendString(k, out)) return Written::notUTF8;
    out.push_back(':');
    if (Written w = writeCompact(e, out, error); w != Written::ok) return w;
  }
  out.push_back('}');
  return Written::ok;
}

}  // namespace

std::optional<Value> JSONSerialization::read(std::string_view bytes, std::string* error,
                                             std::size_t maxDepth) {
  Builder builder(maxDepth);
  bool ok = false;
  try {
    // Text after the top-level value is an error too, and so is empty input.
    ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder);
  } catch (const std::exception& e) {
    if (error) *error = withoutQuotedInput(e.what());
    return std::nullopt;
  }
  if (!ok) {
    if (error) *error = builder.error().empty() ? "JSON text is not valid." : builder.error();
    return std::nullopt;
  }
  return builder.result();
}

namespace {

// Compact text written straight from the value; text that is not UTF-8 goes through the JSON
// library's document so that the refusal is worded as the library words it.
template <class T>
std::optional<std::string> writeValue(const T& value, std::string* error) {
  std::string local;
  // The functions below write to *err without a null check, so a caller's null is replaced by a
  // local string.
  std::string* err = error ? error : &local;
  std::string out;
  out.reserve(512);
  switch (writeCompact(value, out, err)) {
    case Written::ok:
      return out;
    case Written::failed:
      return std::nullopt;
    case Written::notUTF8:
      break;
  }
  // The text written so far is dropped. Wrapping a dictionary copies it, a cost paid only on this
  // path.
  return writeThroughDocument(Value(value), err);
}

}  // namespace

std::optional<std::string> JSONSerialization::write(const Value& value, std::string* error) {
  return writeValue(value, error);
}

std::optional<std::string> JSONSerialization::write(const Dictionary& object, std::string* error) {
  return writeValue(object, error);
}

}  // namespace kestrova::base
