#include "platform/foundation/PropertyList.hpp"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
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
    case PLIST_STRING:
    case PLIST_KEY: {
      char* s = nullptr;
      if (plist_get_node_type(node) == PLIST_STRING)
        plist_get_string_val(node, &s);
      else
        plist_get_key_val(node, &s);
      std::string out = s ? s : "";
      std::free(s);
      return Value(std::move(out));
    }
    case PLIST_DATA: {
      char* d = nullptr;
      uint64_t len = 0;
      plist_get_data_val(node, &d, &len);
      Data out(reinterpret_cast<std::uint8_t*>(d), reinterpret_cast<std::uint8_t*>(d) + len);
      std::free(d);
      return Value(std::move(out));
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
      return std::nullopt;  // UIDs and unknown nodes are not values of ours
  }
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
      double t = v.date()->secondsSince1970 - kEpochOffset;
      if (!std::isfinite(t) || std::fabs(t) > std::numeric_limits<int32_t>::max()) return nullptr;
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

}  // namespace

std::optional<Value> PropertyList::read(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  Node guard(root);
  return fromNode(root, 0);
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
