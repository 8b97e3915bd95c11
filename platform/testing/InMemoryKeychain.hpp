#pragma once
// A keychain kept in memory, with the same contract as the database (KeychainBackend.hpp), for
// tests, fuzz targets and benchmarks. Nothing is kept beyond the object.

#include <memory>

#include "platform/security/KeychainBackend.hpp"

namespace platform {

std::shared_ptr<KeychainBackend> makeInMemoryKeychain();

}  // namespace platform
