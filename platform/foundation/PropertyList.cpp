#include "platform/foundation/PropertyList.hpp"

#include <locale.h>
#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/foundation/UTF8.hpp"

namespace platform {
namespace {

// Seconds between 1970-01-01 and the property-list epoch, 2001-01-01.
constexpr double kEpochOffset = 978307200.0;

struct NodeFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using Node = std::unique_ptr<void, NodeFree>;

// libplist reads numbers with strtod, which follows the locale a host may have set for the
// process: under a decimal comma "<real>0.5</real>" would read as 0. It runs under the C locale,
// on this thread only.
class CLocale {
 public:
  CLocale() : previous_(c() ? ::uselocale(c()) : nullptr) {}
  ~CLocale() {
    if (previous_) ::uselocale(previous_);
  }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;

 private:
  static locale_t c() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", nullptr);  // never freed
    return locale;
  }
  locale_t previous_;
};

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
      // At the ends of the range the microseconds can reach past it; such a date is kept inside
      // it, so that whatever was read can be written again (the writer takes whole int32 seconds).
      constexpr double kEdge = std::numeric_limits<int32_t>::max() - 1.0;
      return Value(Date{kEpochOffset + std::clamp(sec + usec / 1e6, -kEdge, kEdge)});
    }
    case PLIST_ARRAY: {
      // By iterator: libplist finds an item by index walking the list from its start, which
      // made reading an array quadratic in its length.
      Array out;
      out.reserve(plist_array_get_size(node));
      plist_array_iter it = nullptr;
      plist_array_new_iter(node, &it);
      for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(node, it, &item);
        if (item == nullptr) break;
        auto e = fromNode(item, depth + 1);
        if (!e) {
          std::free(it);
          return std::nullopt;
        }
        out.push_back(std::move(*e));
      }
      std::free(it);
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

// Text as libplist can write it: each byte that does not start a well-formed UTF-8 sequence, and
// each NUL, becomes U+FFFD. libplist writes text that is not UTF-8 into a binary list that no
// reader, itself included, can read back (text read from a damaged file can be like that), and
// it takes text only up to a NUL, which would drop the rest of it (JSON can carry U+0000).
std::string wellFormedUTF8(const std::string& s) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  auto wellFormedAt = [&](std::size_t i) -> std::size_t {  // the sequence's length, or 0
    return bytes[i] == 0 ? 0 : utf8SequenceLength(bytes + i, s.size() - i);
  };
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t len = wellFormedAt(i)) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// nodes counts the values made so far and the dictionary keys among them.
plist_t toNode(const Value& v, std::size_t depth, std::size_t& nodes) {
  if (depth > PropertyList::kMaxDepth || ++nodes > PropertyList::kMaxNodes) return nullptr;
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
      return plist_new_string(wellFormedUTF8(*v.string()).c_str());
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
        plist_t n = toNode(e, depth + 1, nodes);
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
        plist_t n = ++nodes > PropertyList::kMaxNodes ? nullptr : toNode(e, depth + 1, nodes);
        if (n == nullptr) {
          plist_free(d);
          return nullptr;
        }
        plist_dict_set_item(d, wellFormedUTF8(k).c_str(), n);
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

// What libplist is not handed, because it would fail the process rather than the read: it
// aborts (a failed assertion) on a string or key that holds a NUL byte; it recurses once per
// level while parsing and freeing, so a deep document overflows the stack; and it expands every
// reference of a binary list anew, so a few hundred bytes of containers that refer to one
// another twice per level become billions of nodes. The node bound is the writer's too, so that
// whatever is read can be written, and whatever is written can be read.

// A binary list that is safe to parse: every offset and reference in range, no NUL in text, no
// cycle, no more than kMaxDepth levels below the top object and no more than kMaxNodes nodes
// once every reference is expanded.
bool binaryIsSafe(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (n < 8 + 32) return false;
  const unsigned char* trailer = b + n - 32;
  const std::size_t offsetSize = trailer[6];
  const std::size_t refSize = trailer[7];
  const std::uint64_t count = bigEndian(trailer + 8, 8);
  const std::uint64_t top = bigEndian(trailer + 16, 8);
  const std::uint64_t tableOffset = bigEndian(trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || tableOffset >= n ||
      count == 0 || count > n || top >= count || count * offsetSize > n - tableOffset)
    return false;

  // An object's marker type and where its payload (after a long length) starts, with its length.
  struct Object {
    unsigned type = 0;
    std::uint64_t length = 0, start = 0;
  };
  auto object = [&](std::uint64_t index, Object* o) {
    const std::uint64_t off = bigEndian(b + tableOffset + index * offsetSize, offsetSize);
    if (off >= n) return false;
    o->type = b[off] >> 4;
    o->length = b[off] & 0xF;
    o->start = off + 1;
    const bool sized = o->type == 0x4 || o->type == 0x5 || o->type == 0x6 || o->type == 0x7 ||
                       o->type == 0xA || o->type == 0xB || o->type == 0xC || o->type == 0xD;
    if (sized && o->length == 0xF) {
      if (o->start >= n || (b[o->start] >> 4) != 0x1) return false;
      const std::size_t intSize = std::size_t{1} << (b[o->start] & 0x3);
      if (o->start + 1 + intSize > n) return false;
      o->length = bigEndian(b + o->start + 1, intSize);
      o->start += 1 + intSize;
    }
    return true;
  };
  auto isContainer = [](unsigned type) {
    return type == 0xA || type == 0xB || type == 0xC || type == 0xD;
  };
  auto refCount = [](const Object& o) { return o.type == 0xD ? o.length * 2 : o.length; };

  // Depth-first over the references, without recursion; each object is measured once.
  enum : std::uint8_t { unseen, open, done };
  std::vector<std::uint8_t> state(count, unseen);
  std::vector<std::uint8_t> height(count, 0);  // never past kMaxDepth + 1
  std::vector<std::uint32_t> nodes(count, 1);  // saturates past maxNodes
  constexpr std::uint32_t maxNodes = PropertyList::kMaxNodes;
  // Adds child's figures to parent's; false once either limit is passed.
  auto measure = [&](std::uint64_t parent, std::uint64_t child) {
    height[parent] = std::max(height[parent], static_cast<std::uint8_t>(height[child] + 1));
    nodes[parent] = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(maxNodes + 1ull, std::uint64_t{nodes[parent]} + nodes[child]));
    return height[parent] <= PropertyList::kMaxDepth && nodes[parent] <= maxNodes;
  };
  struct Frame {
    std::uint64_t index;
    Object o;
    std::uint64_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](std::uint64_t index) {
    Frame f{index, {}, 0};
    if (!object(index, &f.o)) return false;
    const std::uint64_t width = f.o.type == 0x6 ? 2 : 1;
    if (f.o.type == 0x5 || f.o.type == 0x6 || f.o.type == 0x7) {
      if (f.o.length > n || f.o.start + f.o.length * width > n) return false;
      if (width == 1 && std::memchr(b + f.o.start, 0, f.o.length) != nullptr) return false;
      if (width == 2)
        for (std::uint64_t k = 0; k < f.o.length; ++k)
          if (b[f.o.start + 2 * k] == 0 && b[f.o.start + 2 * k + 1] == 0) return false;
    }
    if (isContainer(f.o.type) && (refCount(f.o) > n || f.o.start + refCount(f.o) * refSize > n))
      return false;
    state[index] = open;
    stack.push_back(f);
    return true;
  };
  if (!enter(top)) return false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (isContainer(f.o.type) && f.next < refCount(f.o)) {
      const std::uint64_t child = bigEndian(b + f.o.start + f.next * refSize, refSize);
      ++f.next;
      if (child >= count || state[child] == open) return false;  // out of range, or a cycle
      if (state[child] == unseen) {
        if (!enter(child)) return false;
        continue;
      }
      if (!measure(f.index, child)) return false;  // measured already: its figures stand
      continue;
    }
    const std::uint64_t finished = f.index;
    state[finished] = done;
    stack.pop_back();
    if (!stack.empty() && !measure(stack.back().index, finished)) return false;
  }
  return true;
}

// How deeply an XML list nests <array> and <dict> elements, and how many elements stand for
// nodes (all but <plist>); comments, CDATA sections, processing instructions and declarations are
// stepped over as the parser would.
struct XMLShape {
  std::size_t nesting = 0, nodes = 0;
};
XMLShape xmlShape(std::string_view x) {
  std::size_t depth = 0, deepest = 0, nodes = 0;
  auto skipPast = [&](std::size_t from, std::string_view end) {
    std::size_t at = x.find(end, from);
    return at == std::string_view::npos ? x.size() : at + end.size();
  };
  for (std::size_t i = x.find('<'); i < x.size(); i = x.find('<', i)) {
    std::string_view rest = x.substr(i);
    if (rest.starts_with("<!--")) {
      i = skipPast(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skipPast(i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skipPast(i + 2, "?>");
    } else if (rest.starts_with("<!")) {
      i = skipPast(i + 2, ">");
    } else {
      const std::size_t close = x.find('>', i);
      const std::size_t end = close == std::string_view::npos ? x.size() : close;
      const bool closing = rest.size() > 1 && rest[1] == '/';
      std::size_t nameStart = i + (closing ? 2 : 1), nameEnd = nameStart;
      while (nameEnd < end && x[nameEnd] != ' ' && x[nameEnd] != '\t' && x[nameEnd] != '\r' &&
             x[nameEnd] != '\n' && x[nameEnd] != '/')
        ++nameEnd;
      const std::string_view name = x.substr(nameStart, nameEnd - nameStart);
      const bool empty = close != std::string_view::npos && close > i && x[close - 1] == '/';
      if (!closing && !name.empty() && name != "plist") ++nodes;
      if (name == "array" || name == "dict") {
        if (closing)
          depth = depth > 0 ? depth - 1 : 0;
        else if (!empty)
          deepest = std::max(deepest, ++depth);
      }
      i = end;
    }
  }
  return {deepest, nodes};
}

}  // namespace

std::optional<Value> PropertyList::read(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  if (bytes.starts_with("bplist00")) {
    if (!binaryIsSafe(bytes)) return std::nullopt;
  } else if (XMLShape shape = xmlShape(bytes);
             shape.nesting > kMaxDepth + 1 || shape.nodes > kMaxNodes) {
    return std::nullopt;  // (a root container holds kMaxDepth levels below it)
  }
  plist_t root = nullptr;
  {
    CLocale c;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  }
  Node guard(root);
  return fromNode(root, 0);
}

namespace {

// What toNode refuses, found without making the nodes; nodes as toNode counts them.
bool writable(const Value& value, std::size_t depth, std::size_t& nodes) {
  if (depth > PropertyList::kMaxDepth || ++nodes > PropertyList::kMaxNodes) return false;
  switch (value.kind()) {
    case Value::Kind::Null:
      return false;
    case Value::Kind::Date:
      return plistSeconds(*value.date()).has_value();
    case Value::Kind::List:
      for (const auto& e : *value.array())
        if (!writable(e, depth + 1, nodes)) return false;
      return true;
    case Value::Kind::Map:
      for (const auto& [k, e] : *value.dictionary())
        if (++nodes > PropertyList::kMaxNodes || !writable(e, depth + 1, nodes)) return false;
      return true;
    default:
      return true;
  }
}

}  // namespace

bool PropertyList::isWritable(const Value& value, std::size_t depth) {
  std::size_t nodes = 2 * depth;  // a dictionary and a key for each level above
  return writable(value, depth, nodes);
}

std::optional<std::string> PropertyList::write(const Value& value, Format format) {
  std::size_t nodes = 0;
  Node root(toNode(value, 0, nodes));
  if (!root) return std::nullopt;
  char* out = nullptr;
  uint32_t len = 0;
  {
    CLocale c;
    if (format == Format::XML)
      plist_to_xml(root.get(), &out, &len);
    else
      plist_to_bin(root.get(), &out, &len);
  }
  if (out == nullptr) return std::nullopt;
  std::string result(out, len);
  if (format == Format::XML)
    plist_to_xml_free(out);
  else
    plist_to_bin_free(out);
  return result;
}

}  // namespace platform
