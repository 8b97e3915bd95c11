#pragma once
// The one host of the benchmark process: its app, state folder and service stand-in, started
// on first use and warmed up by a few runs.

#include <filesystem>
#include <string>

#include "Harness.hpp"

namespace bench {

struct Environment {
  static Environment& shared();

  TempDir dir;
  App app;
  Service service;
  std::filesystem::path bareStore;  // the bare twin of the keychain
  std::string checkInBody;          // one check-in body as the library sends it

 private:
  Environment();
};

}  // namespace bench
