/*
 * Turns the configured database settings into what the database layer uses: a DBConfig, a SQL log
 * level and a connection string for PostgreSQL or MySQL. Both strings are built by AddParam, which
 * quotes each value and skips empty ones, so an unset setting falls to the client library's
 * default.
 */
#include "internal/data/db/config.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>

#include "internal/conf/conf.h"

namespace qv::data {

// NotPrintSql has no source here and stays false, so the log level decides what is logged.
DBConfig ToDBConfig(const conf::DbConfig& c) {
  DBConfig d;
  d.DbType = c.db_type;
  d.Host = c.host;
  d.Port = c.port;
  d.User = c.user;
  d.Password = c.password;
  d.DbName = c.db_name;
  d.SslMode = c.ssl_mode;
  d.LogLevel = c.log_level;
  d.MaxIdleConns = c.max_idle_conns;
  d.MaxOpenConns = c.max_open_conns;
  d.ConnMaxLifetime = c.conn_max_lifetime;
  return d;
}

SqlLogLevel ParseSqlLogLevel(const std::string& level) {
  auto same = [&](std::string_view name) {
    return name.size() == level.size() && std::equal(name.begin(), name.end(), level.begin(), [](char a, char b) {
             // The cast matters because tolower is undefined for negative char values other than
             // EOF.
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  };
  SqlLogLevel out = SqlLogLevel::Warn;
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<SqlLogLevel>>([&](auto D) {
    if (same(D.name)) out = D.value;
  });
  return out;
}

namespace {

std::string Quoted(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    // A value such as a'b\c is written 'a\'b\\c', so it cannot end its own quoting early.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

void AddParam(std::string& out, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  if (!out.empty()) out += ' ';
  out += key;
  out += '=';
  out += Quoted(value);
}

}  // namespace

std::string PostgresConnString(const DBConfig& c) {
  std::string s;
  AddParam(s, "host", c.Host);
  // Port 0 means unset; passed on, it would be the non-empty text "0".
  if (c.Port != 0) AddParam(s, "port", std::to_string(c.Port));
  AddParam(s, "user", c.User);
  AddParam(s, "dbname", c.DbName);
  AddParam(s, "sslmode", c.SslMode);
  AddParam(s, "password", c.Password);
  AddParam(s, "connect_timeout", "10");
  // A peer that stops answering (host gone, network cut) ends the connection instead of holding it.
  AddParam(s, "keepalives", "1");
  AddParam(s, "keepalives_idle", "30");
  AddParam(s, "keepalives_interval", "10");
  // With the idle time and interval above, a silent idle peer is dropped after about 30 + 3 * 10 =
  // 60 seconds.
  AddParam(s, "keepalives_count", "3");
  // This one is in milliseconds, unlike the keepalive times in seconds.
  AddParam(s, "tcp_user_timeout", "30000");
  AddParam(s, "options", "-c TimeZone=Asia/Shanghai");
  return s;
}

std::string MySQLConnString(const DBConfig& c) {
  std::string s;
  AddParam(s, "host", c.Host);
  if (c.Port != 0) AddParam(s, "port", std::to_string(c.Port));
  AddParam(s, "user", c.User);
  AddParam(s, "password", c.Password);
  AddParam(s, "db", c.DbName);
  AddParam(s, "charset", "utf8mb4");
  AddParam(s, "connect_timeout", "10");
  // Bounds every read and write on the socket; requests are bounded tighter by their deadline.
  AddParam(s, "read_timeout", "300");
  AddParam(s, "write_timeout", "300");
  return s;
}

}  // namespace qv::data
