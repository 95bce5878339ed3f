#pragma once
// Database settings of the shared database module, copied from the configuration's dbConfig.
#include <cstdint>
#include <string>

#include <boost/describe/enum.hpp>

namespace qv::conf {
struct DbConfig;
}

namespace qv::data {

struct DBConfig {
  std::string DbType;  // "postgres", "mysql" or "sqlite" (exact)
  std::string Host;
  int32_t Port = 0;
  std::string User;
  std::string Password;
  std::string DbName;  // for "sqlite" the database file's path
  std::string SslMode;
  std::string LogLevel;       // "info", "error", "silent"; anything else: warn
  int64_t MaxIdleConns = 0;   // 0: no idle connection is kept
  int64_t MaxOpenConns = 0;   // 0: no limit
  int64_t ConnMaxLifetime = 0;  // seconds; 0: no limit
  bool NotPrintSql = false;
};

// The configuration's dbConfig, field by field.
DBConfig ToDBConfig(const conf::DbConfig& c);

enum class Dialect { SQLite, Postgres, MySQL };

enum class SqlLogLevel { Silent, Error, Warn, Info };
BOOST_DESCRIBE_ENUM(SqlLogLevel, Silent, Error, Warn, Info)
// The member whose name matches in any letter case; Warn for anything else.
SqlLogLevel ParseSqlLogLevel(const std::string& level);

// libpq keyword/value string: every value single-quoted and escaped, empty values left out, the
// session zone set through options.
std::string PostgresConnString(const DBConfig& c);
// SOCI's MySQL backend form (quoted values).
std::string MySQLConnString(const DBConfig& c);

}  // namespace qv::data
