#include "storage/PostgresStorage.hpp"

#include <poll.h>

#include <pqxx/pqxx>

#include <optional>
#include <unordered_map>
#include <vector>

#include "storage/Sql.hpp"

namespace kestrova::server {
namespace {

const sql::Spelling kSpelling{
    .parameter = "$",
    .id = "BIGSERIAL PRIMARY KEY",
    .integer = "BIGINT",
    .boolean = "BOOLEAN",
    .bytes = "BYTEA",
    .bytewise = "COLLATE \"C\"",
    .forUpdate = "FOR UPDATE",
    .greatest = "GREATEST",
};
constexpr long kMigrationLock = 0x4b45535452;  // one migrating process at a time

class PostgresRow final : public sql::Row {
 public:
  explicit PostgresRow(const pqxx::row& r) : r_(r) {}
  bool isNull(int c) const override { return r_[c].is_null(); }
  std::int64_t integer(int c) const override { return r_[c].as<std::int64_t>(); }
  bool boolean(int c) const override { return r_[c].as<bool>(); }
  std::string text(int c) const override { return r_[c].as<std::string>(); }
  std::string bytes(int c) const override { return pqxx::binarystring(r_[c]).str(); }

 private:
  const pqxx::row& r_;
};

// A statement's parameters in PostgreSQL's text form; bytes as bytea's hexadecimal form.
std::vector<std::optional<std::string>> textForm(sql::Params params) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<std::optional<std::string>> out;
  out.reserve(params.size());
  for (const sql::Param& p : params) {
    switch (p.kind()) {
      case sql::Param::Kind::null:
        out.emplace_back();
        break;
      case sql::Param::Kind::integer:
        out.emplace_back(std::to_string(p.integer()));
        break;
      case sql::Param::Kind::boolean:
        out.emplace_back(p.integer() ? "true" : "false");
        break;
      case sql::Param::Kind::text:
        out.emplace_back(std::string(p.text()));
        break;
      case sql::Param::Kind::bytes: {
        std::string hex = "\\x";
        hex.reserve(2 + 2 * p.text().size());
        for (char c : p.text()) {
          const auto b = static_cast<unsigned char>(c);
          hex += kHex[b >> 4];
          hex += kHex[b & 15];
        }
        out.emplace_back(std::move(hex));
        break;
      }
    }
  }
  return out;
}

class PostgresConnection final : public sql::Connection {
 public:
  explicit PostgresConnection(const std::string& url) {
    guard([&] { c_.emplace(url); });
  }

  void begin(bool) override {
    guard([&] { work_.emplace(*c_); });
  }
  void commit() override {
    guard([&] { work_->commit(); });
    work_.reset();
  }
  void rollback() noexcept override { work_.reset(); }

  std::int64_t run(const sql::Statement& statement, sql::Params params,
                   const sql::RowHandler* onRow) override {
    const Spelled& s = spelled(statement);
    const auto values = textForm(params);
    pqxx::result result;
    guard([&] {
      std::optional<pqxx::nontransaction> alone;  // no transaction: the statement stands alone
      pqxx::transaction_base& w = work_ ? static_cast<pqxx::transaction_base&>(*work_)
                                        : static_cast<pqxx::transaction_base&>(alone.emplace(*c_));
      result = s.name.empty() ? w.exec_params(s.text, pqxx::prepare::make_dynamic_params(values))
                              : w.exec_prepared(s.name, pqxx::prepare::make_dynamic_params(values));
      if (onRow)
        for (const auto& r : result)
          (*onRow)(PostgresRow(r));
    });
    return static_cast<std::int64_t>(result.affected_rows());
  }

  void script(std::string_view portable) override {
    const std::string text = sql::spell(portable, kSpelling);
    guard([&] {
      if (work_) {
        work_->exec(text);
      } else {
        pqxx::nontransaction alone(*c_);
        alone.exec(text);
      }
    });
  }

  bool broken() const override { return broken_ || !c_ || !c_->is_open(); }

  // An idle connection has nothing to read; something readable there is the server's goodbye
  // (or the end of the stream): the connection is not worth a statement.
  bool idle() override {
    if (c_->sock() < 0) return false;
    pollfd p{c_->sock(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

 private:
  struct Spelled {
    std::string text;
    std::string name;  // prepared under this name; empty: sent with its parameters each time
  };

  const Spelled& spelled(const sql::Statement& statement) {
    auto it = statements_.find(statement.sql);
    if (it == statements_.end()) {
      Spelled s{sql::spell(statement.sql, kSpelling), {}};
      if (statement.hot) {
        s.name = "s" + std::to_string(statements_.size());
        guard([&] { c_->prepare(s.name, s.text); });
      }
      it = statements_.emplace(statement.sql, std::move(s)).first;
    }
    return it->second;
  }

  // pqxx's failures as the storage's: a refused constraint is a conflict; a failed statement
  // leaves the connection usable; anything else (the connection broke) drops it.
  template <typename F>
  void guard(F&& f) {
    try {
      f();
    } catch (const StorageConflict&) {
      throw;
    } catch (const StorageUnavailable&) {
      throw;
    } catch (const pqxx::unique_violation& e) {
      throw StorageConflict(e.what());
    } catch (const pqxx::foreign_key_violation& e) {
      throw StorageConflict(e.what());
    } catch (const pqxx::sql_error& e) {
      throw StorageUnavailable(std::string("PostgreSQL: ") + e.what());
    } catch (const std::exception& e) {
      broken_ = true;
      throw StorageUnavailable(std::string("PostgreSQL: ") + e.what());
    }
  }

  std::optional<pqxx::connection> c_;
  std::optional<pqxx::work> work_;
  std::unordered_map<const char*, Spelled> statements_;
  bool broken_ = false;
};

class PostgresDatabase final : public sql::Database {
 public:
  explicit PostgresDatabase(std::string url) : url_(std::move(url)) {}
  std::unique_ptr<sql::Connection> connect() override {
    return std::make_unique<PostgresConnection>(url_);
  }
  void lockSchema(sql::Connection& c) override {
    c.run("SELECT pg_advisory_xact_lock($1)", {std::int64_t{kMigrationLock}}, nullptr);
  }

 private:
  std::string url_;
};

}  // namespace

std::unique_ptr<Storage> openPostgresStorage(const std::string& url) {
  // A database host that does not answer must not hold a server thread for the system's TCP
  // time-out (minutes): connecting gives up after 5 s unless the URL says otherwise.
  std::string withTimeout = url;
  if (url.find("connect_timeout=") == std::string::npos)
    withTimeout +=
        (url.find('?') == std::string::npos ? "?" : "&") + std::string("connect_timeout=5");
  return sql::makeSqlStorage(std::make_unique<PostgresDatabase>(withTimeout));
}

}  // namespace kestrova::server
