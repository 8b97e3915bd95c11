#pragma once
// A property-list value, as NSDictionary/NSArray/NSString/NSNumber/NSData/NSDate/NSNull carry it.
// Immutable in use: built once (from JSON, a property-list file, or code) and then read.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::base {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Data = std::vector<std::uint8_t>;

// Seconds since 1970-01-01 00:00:00 UTC.
struct Date {
  double secondsSince1970 = 0;
  bool operator==(const Date&) const = default;
};

class Value {
 public:
  enum class Kind { Null, Boolean, Integer, Real, String, Bytes, Date, List, Map };

  Value() = default;  // null (NSNull: only JSON carries it; not a property list)
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Data d) : v_(std::move(d)) {}
  Value(Date d) : v_(d) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Dictionary d) : v_(std::move(d)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  // NSNumber: booleans, integers and reals.
  bool isNumber() const {
    return kind() == Kind::Boolean || kind() == Kind::Integer || kind() == Kind::Real;
  }
  bool isString() const { return kind() == Kind::String; }
  bool isArray() const { return kind() == Kind::List; }
  bool isDictionary() const { return kind() == Kind::Map; }

  // NSNumber boolValue: true for any non-zero number; false for anything that is not a number.
  bool boolValue() const;
  // NSNumber doubleValue; 0 for anything that is not a number.
  double doubleValue() const;

  // Typed access: nullptr when the value is of another kind.
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const Array* array() const { return std::get_if<Array>(&v_); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v_); }
  const Data* data() const { return std::get_if<Data>(&v_); }
  const bool* boolean() const { return std::get_if<bool>(&v_); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&v_); }
  const double* real() const { return std::get_if<double>(&v_); }
  const Date* date() const { return std::get_if<Date>(&v_); }

  // Mutable access for builders; nullptr when the value is of another kind.
  Array* mutableArray() { return std::get_if<Array>(&v_); }
  Dictionary* mutableDictionary() { return std::get_if<Dictionary>(&v_); }

  // Dictionary member lookup; nullptr when this is not a dictionary or the key is absent.
  const Value* find(const std::string& key) const;

  // Whether the value (and everything inside it) can be stored as a property list (no null).
  bool isPropertyList() const;
  // A copy with every null member and element removed, recursively.
  Value withoutNulls() const;
  static Dictionary withoutNulls(const Dictionary& dictionary);

  // Textual form, as NSObject description would give for simple values (used for log lines).
  std::string description() const;

  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Data, Date, Array,
               Dictionary>
      v_;
};

// Looks up key in an optional dictionary; nullptr when either is missing.
inline const Value* find(const Dictionary* dict, const std::string& key) {
  if (dict == nullptr) return nullptr;
  auto it = dict->find(key);
  return it == dict->end() ? nullptr : &it->second;
}

// The string stored under key, or nullptr when absent or not a string.
inline const std::string* findString(const Dictionary* dict, const std::string& key) {
  const Value* v = find(dict, key);
  return v ? v->string() : nullptr;
}

}  // namespace kestrova::base
