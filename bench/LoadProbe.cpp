// What loading the library costs a process that has nothing of it yet. Linked with nothing but
// the C and C++ runtimes, so that every library it needs is loaded by the dlopen measured.
//   total <library>           microseconds of dlopen, and the resident growth in KiB
//   deps <library>            the objects that dlopen brought in, one path a line
//   own <library> <dep>...    microseconds of dlopen once its dependencies are in: the
//                             library's own relocations and initialisers, its load hook among them

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::size_t residentKiB() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

double timedOpen(const char* path, void** handle) {
  auto start = std::chrono::steady_clock::now();
  *handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

int fail(const char* what) {
  const char* error = ::dlerror();
  std::fprintf(stderr, "%s: %s\n", what, error ? error : "failed");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s total|deps|own <library> [dependency...]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const char* library = argv[2];
  void* handle = nullptr;

  if (mode == "total") {
    std::size_t before = residentKiB();
    double us = timedOpen(library, &handle);
    if (!handle) return fail(library);
    std::printf("%.1f %zu\n", us, residentKiB() - before);
    return 0;
  }
  if (mode == "deps") {
    std::vector<std::string> before;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
          return 0;
        },
        &before);
    handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(library);
    std::vector<std::string> after;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
          return 0;
        },
        &after);
    for (const auto& name : after) {
      bool old = false;
      for (const auto& b : before)
        old = old || b == name;
      if (!old && !name.empty() && name.find("libkestrova") == std::string::npos)
        std::printf("%s\n", name.c_str());
    }
    return 0;
  }
  if (mode == "own") {
    // In reverse order of loading: each one's own dependencies come in before it.
    for (int i = argc - 1; i >= 3; --i)
      if (!::dlopen(argv[i], RTLD_NOW | RTLD_GLOBAL)) return fail(argv[i]);
    double us = timedOpen(library, &handle);
    if (!handle) return fail(library);
    std::printf("%.1f\n", us);
    return 0;
  }
  return 2;
}
