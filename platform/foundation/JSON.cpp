/*
 * Turns JSON text into a Value and back. Reading feeds the parser's events to a builder that keeps
 * the open containers on a stack, so the Value grows directly and nesting is bounded as it grows.
 * Writing goes the other way through a whole nlohmann document, which is then dumped to text. Both
 * directions return nullopt on failure and fill in the caller's error string when one was given.
 */
#include "platform/foundation/JSON.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace platform {
namespace {

// Builds a Value straight from the parser's events; no intermediate document.
class Builder {
 public:
  explicit Builder(std::size_t maxDepth) : maxDepth_(maxDepth) {}

  bool null() { return put(Value()); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(std::int64_t i) { return put(Value(i)); }
  // Integers too big for int64 fall back to double and may lose precision: 9223372036854775807
  // stays an integer, 9223372036854775808 becomes a real.
  bool number_unsigned(std::uint64_t u) {
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return put(Value(static_cast<std::int64_t>(u)));
    return put(Value(static_cast<double>(u)));
  }
  bool number_float(double d, const std::string&) { return put(Value(d)); }
  bool string(std::string& s) { return put(Value(std::move(s))); }
  bool binary(std::vector<std::uint8_t>& b) { return put(Value(Data(b))); }
  bool start_object(std::size_t) { return open(Value(Dictionary{})); }
  bool key(std::string& k) {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value(Array{})); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  // done_ tells a document that is just null from no finished document, since root_ is a null
  // Value in both cases. The root is moved out, so call this once.
  std::optional<Value> result() {
    return done_ ? std::optional<Value>(std::move(root_)) : std::nullopt;
  }
  const std::string& error() const { return error_; }

 private:
  bool open(Value container) {
    // Counts containers already open: with maxDepth 2, "[[1]]" is read and "[[[1]]]" stops at the
    // third bracket. Returning false makes the parser stop.
    if (stack_.size() >= maxDepth_) {
      error_ = "JSON nesting is deeper than " + std::to_string(maxDepth_) + " levels.";
      return false;
    }
    stack_.push_back(std::move(container));
    // Arrays get an unused key slot too, so that keys_.back() always belongs to stack_.back().
    keys_.emplace_back();
    return true;
  }
  // The container and its key slot must be popped before put, which then sees the parent and the
  // parent's pending key. For {"a":[1]}, closing the array stores it under "a"; closing the object
  // finds the stack empty and makes it the root.
  bool close() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    return put(std::move(v));
  }
  bool put(Value v) {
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
  std::vector<std::string> keys_;
  Value root_;
  bool done_ = false;
  std::string error_;
};

// Recursive; stops at the first value JSON cannot hold and leaves out partly built, so callers
// must discard it on false. error must not be null.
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
      // nlohmann would dump NaN and infinity as null, silently changing the value.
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

}  // namespace

std::optional<Value> JSONSerialization::read(std::string_view bytes, std::string* error,
                                             std::size_t maxDepth) {
  Builder builder(maxDepth);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  if (!ok) {
    if (error) *error = builder.error().empty() ? "JSON text is not valid." : builder.error();
    return std::nullopt;
  }
  return builder.result();
}

std::optional<std::string> JSONSerialization::write(const Value& value, std::string* error) {
  std::string local;
  // toJSON writes through its error pointer unchecked, so a local string stands in when the caller
  // passes none.
  std::string* err = error ? error : &local;
  nlohmann::json j;
  if (!toJSON(value, j, err)) return std::nullopt;
  // dump throws on strings that are not valid UTF-8, which toJSON does not check.
  try {
    return j.dump();
  } catch (const std::exception& e) {
    *err = e.what();
    return std::nullopt;
  }
}

}  // namespace platform
