// The user-defaults file as a later launch finds it: read through the store, the stored
// configuration applied after a failed check-in, then a new value written over what was read.
// Whatever the file held, it can be written again; what is read back afterwards is what was
// there plus the new value.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "Targets.hpp"
#include "context/DeviceIdentifier.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/UTF8.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "restriction/RestrictionManager.hpp"
#include "targets/Harness.hpp"

using namespace kestrova;
using kestrova::fuzz::check;

namespace {

// A folder of this process's own, on a memory file system when there is one (writes sync).
const std::filesystem::path& folder() {
  static const std::filesystem::path made = [] {
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/kestrova-fuzz-defaults-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) fuzz::fail();
    return std::filesystem::path(tmpl);
  }();
  return made;
}

bool writeFile(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

// Whether every text inside v, keys included, is UTF-8 without NUL: only such text is written
// back as it was read (in other text, the stray bytes and NULs become U+FFFD).
bool allUTF8(const platform::Value& v) {
  auto utf8 = [](const std::string& s) {
    return s.find('\0') == std::string::npos &&
           platform::isValidUTF8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  if (const std::string* s = v.string()) return utf8(*s);
  if (const auto* a = v.array())
    for (const auto& e : *a)
      if (!allUTF8(e)) return false;
  if (const auto* d = v.dictionary())
    for (const auto& [k, e] : *d)
      if (!utf8(k) || !allUTF8(e)) return false;
  return true;
}

// Equal values, a NaN counting as equal to a NaN.
bool same(const platform::Value& a, const platform::Value& b) {
  if (a.real() && b.real())
    return *a.real() == *b.real() || (std::isnan(*a.real()) && std::isnan(*b.real()));
  if (a.array() && b.array()) {
    if (a.array()->size() != b.array()->size()) return false;
    for (std::size_t i = 0; i < a.array()->size(); ++i)
      if (!same((*a.array())[i], (*b.array())[i])) return false;
    return true;
  }
  if (a.dictionary() && b.dictionary()) {
    if (a.dictionary()->size() != b.dictionary()->size()) return false;
    for (auto ia = a.dictionary()->begin(), ib = b.dictionary()->begin();
         ia != a.dictionary()->end(); ++ia, ++ib)
      if (ia->first != ib->first || !same(ia->second, ib->second)) return false;
    return true;
  }
  return a == b;
}

}  // namespace

KESTROVA_FUZZ_TARGET(defaults) {
  fuzz::startOffline();
  fuzz::useStandardMainBundle();
  const auto path = folder() / "com.example.fuzz.plist";
  check(writeFile(path, fuzz::view(data, size)));

  // The standard domain over this file, read afresh: the decision after a failed check-in.
  auto domain = std::make_shared<platform::PropertyListFileDomain>(path);
  platform::UserDefaults::setStandardDomainForTesting(domain);
  RestrictionManager::applyStoredConfiguration();
  fuzz::settle();
  platform::UserDefaults::setStandardDomainForTesting(std::make_shared<platform::InMemoryDomain>());

  // What was read, plus one value, is written and read back whole.
  const std::optional<platform::Dictionary> found = domain->load();
  platform::UserDefaults defaults(domain);
  check(defaults.setObject(platform::Value("value"), "io.kestrova.fuzz"));
  check(defaults.synchronize());
  platform::Dictionary expected = found.value_or(platform::Dictionary{});
  expected["io.kestrova.fuzz"] = "value";
  const auto again = domain->load();
  check(again.has_value() && again->count("io.kestrova.fuzz") == 1);
  if (allUTF8(platform::Value(expected)))
    check(same(platform::Value(*again), platform::Value(expected)));
  return 0;
}
