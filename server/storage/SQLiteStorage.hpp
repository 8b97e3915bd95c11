#pragma once
#include <memory>
#include <string>

#include "storage/Storage.hpp"

namespace kestrova::server {

// One database file in WAL mode; one connection per concurrent caller, taken from a pool.
std::unique_ptr<Storage> openSQLiteStorage(const std::string& path, bool create);

}  // namespace kestrova::server
