#include "Core.hpp"

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>
#include <QtGlobal>

#include <string>

namespace kestrova::qt {
namespace {

const char kAnchor = 0;  // an address inside this library, for dladdr

std::string lastError() {
  const char* e = ::dlerror();
  return e ? e : "unknown error";
}

// The folder this library was loaded from, with its slash; empty when unknown.
std::string ownFolder() {
  Dl_info info{};
  if (::dladdr(&kAnchor, &info) == 0 || !info.dli_fname) return {};
  const std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Local: nothing else in the process binds to the library's symbols through this load.
void* openCore(std::string& error) {
  constexpr int kMode = RTLD_NOW | RTLD_LOCAL;
  // A host that links the library itself (tests do): that copy, never a second one.
  if (void* handle = ::dlopen(KESTROVA_CORE_SONAME, kMode | RTLD_NOLOAD)) return handle;
  // The one installed with this library. Not in a program run with raised rights, where the
  // loader does not trust $ORIGIN either.
  if (::getauxval(AT_SECURE) == 0) {
    const std::string folder = ownFolder();
    const std::string beside = folder + KESTROVA_CORE_SONAME;
    if (!folder.empty() && ::access(beside.c_str(), F_OK) == 0) {
      void* handle = ::dlopen(beside.c_str(), kMode);
      if (!handle) error = lastError();
      return handle;
    }
  }
  void* handle = ::dlopen(KESTROVA_CORE_SONAME, kMode);
  if (!handle) error = lastError();
  return handle;
}

std::string pathOf(void* handle) {
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
    return map->l_name;
  return KESTROVA_CORE_SONAME;
}

const display::BackendTable* open() {
  std::string error;
  void* handle = openCore(error);
  if (!handle) {
    qWarning("Kestrova: the library could not be loaded, the application runs without it: %s",
             error.c_str());
    return nullptr;
  }
  using Entry = decltype(&KestrovaDisplayBackend);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "KestrovaDisplayBackend"));
  if (!entry) {
    qWarning(
        "Kestrova: %s is not the library this integration was built for (%s), the "
        "application runs without it",
        pathOf(handle).c_str(), lastError().c_str());
    return nullptr;
  }
  const display::BackendTable* table = entry();
  if (!table || table->version != display::kBackendTableVersion ||
      table->size < sizeof(display::BackendTable)) {
    qWarning(
        "Kestrova: %s is not the library this integration was built for (backend table "
        "version %u of %u bytes, expected version %u of at least %zu bytes), the application "
        "runs without it",
        pathOf(handle).c_str(), table ? table->version : 0u, table ? table->size : 0u,
        display::kBackendTableVersion, sizeof(display::BackendTable));
    return nullptr;
  }
  // Never closed: the library's threads and its load-time state live as long as the process.
  return table;
}

}  // namespace

const display::BackendTable* loadCore() {
  static const display::BackendTable* const table = open();
  return table;
}

const display::BackendTable& core() {
  return *loadCore();
}

}  // namespace kestrova::qt
