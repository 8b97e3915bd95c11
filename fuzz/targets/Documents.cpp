// JSON and property-list documents: read, write back, read again.

#include <string_view>

#include "Targets.hpp"
#include "platform/foundation/JSON.hpp"
#include "platform/foundation/PropertyList.hpp"

namespace {

std::string_view view(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

KESTROVA_FUZZ_TARGET(json) {
  auto value = platform::JSONSerialization::read(view(data, size), nullptr);
  if (!value) return 0;
  if (auto text = platform::JSONSerialization::write(*value, nullptr)) {
    auto again = platform::JSONSerialization::read(*text, nullptr);
    check(again.has_value());
  }
  return 0;
}

KESTROVA_FUZZ_TARGET(plist) {
  auto value = platform::PropertyList::read(view(data, size));
  if (!value) return 0;
  for (auto format :
       {platform::PropertyList::Format::XML, platform::PropertyList::Format::Binary}) {
    // Text that is not UTF-8 or a date out of range may not survive a round trip; writing and
    // reading back must still be safe.
    if (auto bytes = platform::PropertyList::write(*value, format))
      (void)platform::PropertyList::read(*bytes);
  }
  return 0;
}
