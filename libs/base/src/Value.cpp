/*
 * Converts, searches, filters and describes a value according to its kind. The property list test
 * and the null removal recurse through lists and maps; the conversions and the description look at
 * the outermost value only.
 */
#include "kestrova/base/Value.hpp"

#include <charconv>

namespace kestrova::base {

// Text is not interpreted: a string "1" is false, like null, dates and containers.
bool Value::boolValue() const {
  switch (kind()) {
    case Kind::Boolean:
      return *boolean();
    case Kind::Integer:
      return *integer() != 0;
    case Kind::Real:
      return *real() != 0.0;  // NaN counts as true, as a non-zero double does
    default:
      return false;
  }
}

double Value::doubleValue() const {
  switch (kind()) {
    case Kind::Boolean:
      return *boolean() ? 1.0 : 0.0;
    case Kind::Integer:
      return static_cast<double>(*integer());
    case Kind::Real:
      return *real();
    // Other kinds give 0, including text that spells a number.
    default:
      return 0.0;
  }
}

const Value* Value::find(const std::string& key) const {
  return base::find(dictionary(), key);
}

// A null at any depth fails the whole value, while an empty list or map passes.
bool Value::isPropertyList() const {
  switch (kind()) {
    case Kind::Null:
      return false;
    case Kind::List:
      for (const auto& e : *array())
        if (!e.isPropertyList()) return false;
      return true;
    case Kind::Map:
      for (const auto& [k, e] : *dictionary())
        if (!e.isPropertyList()) return false;
      return true;
    default:
      return true;
  }
}

// Nulls are dropped, not replaced, so later list elements move up: (1, null, 2) becomes (1, 2). A
// value that is itself null comes back unchanged.
Value Value::withoutNulls() const {
  switch (kind()) {
    case Kind::List: {
      Array out;
      for (const auto& e : *array())
        if (!e.isNull()) out.push_back(e.withoutNulls());
      return Value(std::move(out));
    }
    case Kind::Map:
      return Value(withoutNulls(*dictionary()));
    default:
      return *this;
  }
}

Dictionary Value::withoutNulls(const Dictionary& dictionary) {
  Dictionary out;
  // Entries arrive in the source's own order, so the end is the right hint for each insertion.
  for (const auto& [k, e] : dictionary)
    if (!e.isNull()) out.emplace_hint(out.end(), k, e.withoutNulls());
  return out;
}

std::string Value::description() const {
  switch (kind()) {
    case Kind::Null:
      return "<null>";
    case Kind::Boolean:
      return *boolean() ? "1" : "0";
    case Kind::Integer:
      return std::to_string(*integer());
    case Kind::Real: {
      // printf's "%.17g" in the C locale, whatever locale the host set.
      char buf[64];
      // Seventeen significant digits are enough to read the same double back; 0.1 gives
      // 0.10000000000000001.
      auto [end, ec] =
          std::to_chars(buf, buf + sizeof buf, *real(), std::chars_format::general, 17);
      return std::string(buf, ec == std::errc() ? end : buf);
    }
    case Kind::String:
      return *string();
    case Kind::Bytes:
      return "<" + std::to_string(data()->size()) + " bytes>";
    case Kind::Date:
      return std::to_string(date()->secondsSince1970);
    case Kind::List:
      return "(" + std::to_string(array()->size()) + " elements)";
    case Kind::Map:
      return "{" + std::to_string(dictionary()->size()) + " entries}";
  }
  return {};
}

}  // namespace kestrova::base
