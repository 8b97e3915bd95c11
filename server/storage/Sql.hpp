#pragma once
// What the SQL storage asks of a database, implemented once per kind (SQLite, PostgreSQL):
// connections, transactions, statements with parameters, and the rows they give.
//
// Statements are written once, in a portable spelling that spell() turns into a database's:
//   $1, $2, ...   parameters
//   {id}          an automatic 64-bit key: the column's type and PRIMARY KEY
//   {int} {bool} {bytes}   64-bit integer, truth value and byte string column types
//   {bytewise}    orders texts by their bytes
//   {for update}  locks the rows read until the transaction ends
//   {greatest}    the larger of two values
// A statement is named by the address of its text, a literal: a connection spells (and
// prepares) each one once.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/Storage.hpp"

namespace kestrova::server::sql {

// How one kind of database writes what the portable spelling names.
struct Spelling {
  const char* parameter;  // the mark before a parameter's number
  const char* id;
  const char* integer;
  const char* boolean;
  const char* bytes;
  const char* bytewise;
  const char* forUpdate;
  const char* greatest;
};

// The statement in the database's spelling. Quoted texts are left as they are.
std::string spell(std::string_view portable, const Spelling& spelling);

// Made from a literal only: its address names the statement for as long as the program runs.
struct Statement {
  const char* sql;
  // Prepared on every connection of every database (the check-in's path); SQLite keeps every
  // statement prepared anyway.
  bool hot = false;
  template <std::size_t N>
  Statement(const char (&text)[N], bool isHot = false) : sql(text), hot(isHot) {}
};

// One parameter: a number, a truth value, a text, bytes or null. Texts are borrowed for the call.
class Param {
 public:
  enum class Kind { null, integer, boolean, text, bytes };
  Param(std::int64_t v) : kind_(Kind::integer), integer_(v) {}
  Param(int v) : Param(std::int64_t{v}) {}
  Param(bool v) : kind_(Kind::boolean), integer_(v) {}
  Param(const std::string& v) : kind_(Kind::text), text_(v) {}
  Param(const char* v) : kind_(Kind::text), text_(v) {}
  Param(std::optional<std::int64_t> v)
      : kind_(v ? Kind::integer : Kind::null), integer_(v.value_or(0)) {}
  static Param bytes(const std::string& v) {
    Param p(v);
    p.kind_ = Kind::bytes;
    return p;
  }

  Kind kind() const { return kind_; }
  std::int64_t integer() const { return integer_; }  // integer and boolean
  std::string_view text() const { return text_; }    // text and bytes

 private:
  Kind kind_;
  std::int64_t integer_ = 0;
  std::string_view text_;
};
using Params = std::initializer_list<Param>;

// A row of a result, read by column (0-based).
class Row {
 public:
  virtual bool isNull(int column) const = 0;
  virtual std::int64_t integer(int column) const = 0;
  virtual bool boolean(int column) const = 0;
  virtual std::string text(int column) const = 0;
  virtual std::string bytes(int column) const = 0;
  std::optional<std::int64_t> optionalInteger(int column) const {
    if (isNull(column)) return std::nullopt;
    return integer(column);
  }

 protected:
  ~Row() = default;
};

// Called with each row a statement gives; borrows the callable.
class RowHandler {
 public:
  template <typename F>
  RowHandler(F& f) : object_(&f), call_([](void* o, const Row& r) { (*static_cast<F*>(o))(r); }) {}
  void operator()(const Row& r) const { call_(object_, r); }

 private:
  void* object_;
  void (*call_)(void*, const Row&);
};

// One connection, used by one call at a time. Failures are thrown as StorageUnavailable, and
// as StorageConflict when a constraint refuses a change.
class Connection {
 public:
  virtual ~Connection() = default;

  // Without a transaction every statement stands alone.
  virtual void begin(bool write) = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;

  // Runs the statement, handing each row to onRow; the number of rows it changed.
  virtual std::int64_t run(const Statement& statement, Params params, const RowHandler* onRow) = 0;
  // Statements without parameters, in one portable text (the migrations).
  virtual void script(std::string_view portable) = 0;

  // A failure left the connection unusable: it is dropped, not lent again.
  virtual bool broken() const = 0;
  // Asked of a pooled connection before it is lent: false drops it.
  virtual bool idle() { return true; }
};

// One database: how to reach it.
class Database {
 public:
  virtual ~Database() = default;
  // Before each call: throws StorageUnavailable when the database is no longer the one opened.
  virtual void check() {}
  virtual std::unique_ptr<Connection> connect() = 0;
  // In the migrations' transaction, before the schema version is read: one migrating process
  // at a time.
  virtual void lockSchema(Connection&) {}
};

// The storage on a database; the first connection, when given, was made while opening it.
std::unique_ptr<Storage> makeSqlStorage(std::unique_ptr<Database> database,
                                        std::unique_ptr<Connection> first = nullptr);

}  // namespace kestrova::server::sql
