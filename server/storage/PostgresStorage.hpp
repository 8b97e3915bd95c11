#pragma once
#include <memory>
#include <string>

#include "storage/Storage.hpp"

namespace kestrova::server {

// A PostgreSQL database (libpqxx): a pool of connections, each dropped when it breaks and made
// anew by a later call, so the service recovers by itself when the server comes back.
std::unique_ptr<Storage> openPostgresStorage(const std::string& url);

}  // namespace kestrova::server
