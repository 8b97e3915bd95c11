#include "platform/foundation/PropertyList.hpp"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace platform {
namespace {

// Seconds between 1970-01-01 and the property-list epoch, 2001-01-01.
constexpr double kEpochOffset = 978307200.0;

struct NodeFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using Node = std::unique_ptr<void, NodeFree>;

std::optional<Value> fromNode(plist_t node, std::size_t depth) {
  if (node == nullptr || depth > PropertyList::kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return Value(static_cast<std::int64_t>(u));  // negative integers are stored two's complement
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      // Length-aware: libplist's copying getter asserts on strings that hold a NUL byte.
      uint64_t len = 0;
      const char* s = plist_get_string_ptr(node, &len);
      return Value(s ? std::string(s, len) : std::string());
    }
    case PLIST_DATA: {
      uint64_t len = 0;
      const char* d = plist_get_data_ptr(node, &len);
      if (d == nullptr) return Value(Data{});
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(d);
      return Value(Data(bytes, bytes + len));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return Value(Date{kEpochOffset + sec + usec / 1e6});
    }
    case PLIST_ARRAY: {
      Array out;
      uint32_t n = plist_array_get_size(node);
      out.reserve(n);
      for (uint32_t i = 0; i < n; ++i) {
        auto e = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!e) return std::nullopt;
        out.push_back(std::move(*e));
      }
      return Value(std::move(out));
    }
    case PLIST_DICT: {
      Dictionary out;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (key == nullptr) break;
        std::string k = key;
        std::free(key);
        auto e = fromNode(item, depth + 1);
        if (!e) {
          std::free(it);
          return std::nullopt;
        }
        out[k] = std::move(*e);
      }
      std::free(it);
      return Value(std::move(out));
    }
    default:
      return std::nullopt;  // keys outside a dictionary, UIDs: not values of ours
  }
}

// Seconds since the property-list epoch, when the format can hold the date.
std::optional<double> plistSeconds(const Date& date) {
  double t = date.secondsSince1970 - kEpochOffset;
  if (!std::isfinite(t) || std::fabs(t) > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return t;
}

plist_t toNode(const Value& v, std::size_t depth) {
  if (depth > PropertyList::kMaxDepth) return nullptr;
  switch (v.kind()) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Boolean:
      return plist_new_bool(*v.boolean() ? 1 : 0);
    case Value::Kind::Integer:
      return plist_new_uint(static_cast<uint64_t>(*v.integer()));
    case Value::Kind::Real:
      return plist_new_real(*v.real());
    case Value::Kind::String:
      return plist_new_string(v.string()->c_str());
    case Value::Kind::Bytes:
      return plist_new_data(reinterpret_cast<const char*>(v.data()->data()), v.data()->size());
    case Value::Kind::Date: {
      auto seconds = plistSeconds(*v.date());
      if (!seconds) return nullptr;
      const double t = *seconds;
      double sec = std::floor(t);
      return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>((t - sec) * 1e6));
    }
    case Value::Kind::List: {
      plist_t a = plist_new_array();
      for (const auto& e : *v.array()) {
        plist_t n = toNode(e, depth + 1);
        if (n == nullptr) {
          plist_free(a);
          return nullptr;
        }
        plist_array_append_item(a, n);
      }
      return a;
    }
    case Value::Kind::Map: {
      plist_t d = plist_new_dict();
      for (const auto& [k, e] : *v.dictionary()) {
        plist_t n = toNode(e, depth + 1);
        if (n == nullptr) {
          plist_free(d);
          return nullptr;
        }
        plist_dict_set_item(d, k.c_str(), n);
      }
      return d;
    }
  }
  return nullptr;
}

std::uint64_t bigEndian(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i)
    v = (v << 8) | p[i];
  return v;
}

// libplist aborts (a failed assertion) on a dictionary key that holds a NUL byte. A binary
// property list with a NUL inside any string object is refused before libplist sees it.
bool binaryStringsFreeOfNul(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (n < 8 + 32) return false;
  const unsigned char* trailer = b + n - 32;
  const std::size_t offsetSize = trailer[6];
  const std::uint64_t count = bigEndian(trailer + 8, 8);
  const std::uint64_t tableOffset = bigEndian(trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || tableOffset >= n || count > n ||
      count * offsetSize > n - tableOffset)
    return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t off = bigEndian(b + tableOffset + i * offsetSize, offsetSize);
    if (off >= n) return false;
    const unsigned char marker = b[off];
    const unsigned type = marker >> 4;
    if (type != 0x5 && type != 0x6 && type != 0x7) continue;  // ASCII, UTF-16, UTF-8 text
    std::uint64_t length = marker & 0xF;
    std::uint64_t start = off + 1;
    if (length == 0xF) {
      if (start >= n || (b[start] >> 4) != 0x1) return false;
      const std::size_t intSize = std::size_t{1} << (b[start] & 0x3);
      if (start + 1 + intSize > n) return false;
      length = bigEndian(b + start + 1, intSize);
      start += 1 + intSize;
    }
    const std::uint64_t width = type == 0x6 ? 2 : 1;
    if (length > n || start + length * width > n) return false;
    if (width == 1) {
      if (std::memchr(b + start, 0, length) != nullptr) return false;
    } else {
      for (std::uint64_t k = 0; k < length; ++k)
        if (b[start + 2 * k] == 0 && b[start + 2 * k + 1] == 0) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Value> PropertyList::read(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  if (bytes.starts_with("bplist00") && !binaryStringsFreeOfNul(bytes)) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  Node guard(root);
  return fromNode(root, 0);
}

// What toNode refuses, found without making the nodes.
bool PropertyList::isWritable(const Value& value, std::size_t depth) {
  if (depth > kMaxDepth) return false;
  switch (value.kind()) {
    case Value::Kind::Null:
      return false;
    case Value::Kind::Date:
      return plistSeconds(*value.date()).has_value();
    case Value::Kind::List:
      for (const auto& e : *value.array())
        if (!isWritable(e, depth + 1)) return false;
      return true;
    case Value::Kind::Map:
      for (const auto& [k, e] : *value.dictionary())
        if (!isWritable(e, depth + 1)) return false;
      return true;
    default:
      return true;
  }
}

std::optional<std::string> PropertyList::write(const Value& value, Format format) {
  Node root(toNode(value, 0));
  if (!root) return std::nullopt;
  char* out = nullptr;
  uint32_t len = 0;
  if (format == Format::XML)
    plist_to_xml(root.get(), &out, &len);
  else
    plist_to_bin(root.get(), &out, &len);
  if (out == nullptr) return std::nullopt;
  std::string result(out, len);
  if (format == Format::XML)
    plist_to_xml_free(out);
  else
    plist_to_bin_free(out);
  return result;
}

}  // namespace platform
