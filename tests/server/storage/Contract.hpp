#pragma once
// What the storage contract tests share: a named check run on a fresh SQLite database (one case
// each) and on a database of its own on a PostgreSQL server.

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>

#include "server/Postgres.hpp"
#include "storage/Storage.hpp"
#include "support/Support.hpp"

namespace kestrova::server::contract {

struct Check {
  const char* name;
  void (*run)(Storage&);
};

inline void PrintTo(const Check& c, std::ostream* os) {
  *os << c.name;
}

inline std::string checkName(const testing::TestParamInfo<Check>& p) {
  return p.param.name;
}

inline void runOnSQLite(const Check& check) {
  testing_support::TempDir dir;
  auto storage = openStorage((dir / "state/service.db").string());
  check.run(*storage);
}

// Each check on a new database <prefix>0, <prefix>1, ... of the server.
inline void runOnPostgres(server_testing::PostgresServer& server, std::span<const Check> checks,
                          const std::string& prefix) {
  int n = 0;
  for (const Check& check : checks) {
    SCOPED_TRACE(check.name);
    auto url = server.createDatabase(prefix + std::to_string(n++));
    ASSERT_TRUE(url) << server.error();
    auto storage = openStorage(*url);
    check.run(*storage);
  }
}

}  // namespace kestrova::server::contract
