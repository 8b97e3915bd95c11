#pragma once
// What the library's fuzz targets share: a platform set up once, in memory and offline (no
// state folder, no network), draining the main queue in-process, taking down whatever the
// library put on screen, and reading structured values out of the raw input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/foundation/Value.hpp"

namespace kestrova::fuzz {

// Once per process: the main thread is the caller's; user defaults and the keychain live in
// memory; every request fails at once without a connection; the main bundle is a typical app's.
void startOffline();
// Runs the main queue until nothing is pending (bounded), then takes down every restriction on
// screen, so that the next input starts with none shown.
void settle();
// Requests the offline transport has been handed so far.
std::size_t offlineRequests();
// A typical host's Info.plist, as an embedded main bundle.
void useStandardMainBundle();

// A broken rule: says which one on standard error (when it is open), then stops the process.
[[noreturn]] inline void fail(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  std::fprintf(stderr, "fuzz rule broken at %s:%d\n", file, line);
  __builtin_trap();
}
inline void check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (!ok) fail(file, line);
}

inline std::string_view view(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Takes bytes from the front of the input; past its end every read gives zeros.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool atEnd() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // The next n bytes as a big-endian number.
  std::uint64_t number(std::size_t n);
  // Up to max bytes, the length coming first.
  std::string characters(std::size_t max = 64);
  std::string_view rest() {
    auto r = view(data_ + std::min(pos_, size_), size_ - std::min(pos_, size_));
    pos_ = size_;
    return r;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A property-list value grown from the input: mostly the configuration's own keys and texts
// that its readers treat specially, nested at most maxDepth levels.
platform::Value valueFrom(Reader& in, int maxDepth);
platform::Dictionary dictionaryFrom(Reader& in, int maxDepth);

}  // namespace kestrova::fuzz
