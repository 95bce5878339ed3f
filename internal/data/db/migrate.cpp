#include "internal/data/db/migrate.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>

#include "pkg/errors/error.h"
#include "pkg/log/log.h"

namespace qv::data {

namespace {

bool IsIdentifier(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
      return false;
  return true;
}

// A default literal of a description: a number or a quoted text without quotes inside.
bool IsLiteral(std::string_view s) {
  if (s.empty()) return false;
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'')
    return s.substr(1, s.size() - 2).find_first_of("'\\") == std::string_view::npos;
  size_t i = (s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i])) && s[i] != '.') return false;
  return true;
}

void CheckTables(std::span<const Table* const> tables) {
  std::set<std::string> table_names, index_names;
  for (const Table* t : tables) {
    if (!IsIdentifier(t->name)) throw std::logic_error("bad table name: " + t->name);
    if (!table_names.insert(t->name).second) throw std::logic_error("table described twice: " + t->name);
    std::set<std::string> cols;
    for (const auto& c : t->columns) {
      if (!IsIdentifier(c.name)) throw std::logic_error("bad column name: " + t->name + "." + c.name);
      if (!cols.insert(c.name).second) throw std::logic_error("column described twice: " + t->name + "." + c.name);
      if (!c.default_value.empty() && !IsLiteral(c.default_value))
        throw std::logic_error("bad default of " + t->name + "." + c.name + ": " + c.default_value);
    }
    for (const auto& ix : t->indexes) {
      if (!IsIdentifier(ix.name)) throw std::logic_error("bad index name: " + ix.name);
      if (!index_names.insert(ix.name).second)
        throw std::logic_error("index name used twice: " + ix.name + " (table " + t->name + ")");
      if (ix.columns.empty()) throw std::logic_error("index without columns: " + ix.name);
      for (const auto& c : ix.columns)
        if (!cols.count(c)) throw std::logic_error("index " + ix.name + " names unknown column " + c);
      if (!ix.live_only && !ix.live_where.empty()) throw std::logic_error("index " + ix.name + ": a condition needs live_only");
      if (!ix.live_only) continue;
      if (!(ix.unique && ix.columns.size() == 1 && t->soft_delete && cols.count("f_deleted_at")))
        throw std::logic_error("live-only index " + ix.name + " must be unique, of one column, on a soft-deleted table");
      if (const auto live = LiveColumn(ix.columns[0]); cols.count(live) || !IsIdentifier(live))
        throw std::logic_error("index " + ix.name + ": no room for the column " + live);
    }
  }
}

bool IsPrimaryKeyAlone(const Table& t, const Column& c) {
  int n = 0;
  for (const auto& x : t.columns) n += x.primary_key ? 1 : 0;
  return c.primary_key && n == 1;
}

std::string ZeroDefault(const Column& c) {
  switch (c.type) {
    case ColType::Varchar:
    case ColType::Text:
      return "''";
    default:
      return "0";
  }
}

// "f_x TYPE [NOT NULL] [DEFAULT v]"; adding: a NOT NULL column gets its zero default, since the
// existing rows need a value.
std::string ColumnDef(Dialect d, const Table& t, const Column& c, bool adding) {
  std::string def = c.name + " ";
  if (d == Dialect::SQLite && IsPrimaryKeyAlone(t, c) && c.type == ColType::BigInt) {
    return def + "INTEGER PRIMARY KEY NOT NULL";  // the rowid itself
  }
  def += ColumnType(d, c);
  std::string dflt = c.default_value;
  if (dflt.empty() && t.soft_delete && c.name == "f_deleted_at") dflt = "0";
  if (dflt.empty() && adding && c.not_null) dflt = ZeroDefault(c);
  if (c.not_null) def += " NOT NULL";
  bool mysql_text = d == Dialect::MySQL && (c.type == ColType::Text || (c.type == ColType::Varchar && c.size == 0));
  // MySQL takes a default on a text column only as an expression.
  if (!dflt.empty()) def += mysql_text ? " DEFAULT (" + dflt + ")" : " DEFAULT " + dflt;
  return def;
}

// MySQL: the stored generated columns of the table's live-only indexes, each once.
std::vector<std::string> LiveColumns(Dialect d, const Table& t) {
  std::vector<std::string> out;
  if (d != Dialect::MySQL) return out;
  for (const auto& ix : t.indexes) {
    if (!ix.live_only) continue;
    for (const auto& c : ix.columns)
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

// The rows a live-only index covers.
std::string LiveRows(const Index& ix) {
  return ix.live_where.empty() ? "f_deleted_at = 0" : "f_deleted_at = 0 AND " + ix.live_where;
}

std::string LiveRows(const Table& t, const std::string& column) {
  for (const auto& ix : t.indexes)
    if (ix.live_only && ix.columns.front() == column) return LiveRows(ix);
  return "f_deleted_at = 0";
}

// "f_x_live VARCHAR(255) AS (CASE WHEN f_deleted_at = 0 THEN f_x END) STORED". An unbounded text
// becomes VARCHAR(255) (strict mode refuses longer values): a key must fit InnoDB's limit, and an
// index prefix would make two long values that share it collide.
std::string LiveColumnDef(const Table& t, const std::string& column) {
  std::string type;
  for (const auto& c : t.columns) {
    if (c.name != column) continue;
    bool unbounded = c.type == ColType::Text || (c.type == ColType::Varchar && (c.size == 0 || c.size > 255));
    type = unbounded ? "VARCHAR(255)" : ColumnType(Dialect::MySQL, c);
  }
  return LiveColumn(column) + " " + type + " AS (CASE WHEN " + LiveRows(t, column) + " THEN " + column + " END) STORED";
}

std::string CreateTable(Dialect d, const Table& t) {
  std::string sql = "CREATE TABLE " + t.name + " (";
  std::vector<std::string> pk;
  bool sqlite_rowid = false;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const Column& c = t.columns[i];
    if (i) sql += ", ";
    sql += ColumnDef(d, t, c, false);
    if (c.primary_key) pk.push_back(c.name);
    if (d == Dialect::SQLite && IsPrimaryKeyAlone(t, c) && c.type == ColType::BigInt) sqlite_rowid = true;
  }
  for (const auto& c : LiveColumns(d, t)) sql += ", " + LiveColumnDef(t, c);
  if (!pk.empty() && !sqlite_rowid) {
    sql += ", PRIMARY KEY (";
    for (size_t i = 0; i < pk.size(); ++i) sql += (i ? ", " : "") + pk[i];
    sql += ")";
  }
  sql += ")";
  if (d == Dialect::MySQL) sql += " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
  return sql;
}

std::string CreateIndex(Dialect d, const Table& t, const Index& ix) {
  std::string sql = std::string(ix.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + ix.name + " ON " + t.name + " (";
  for (size_t i = 0; i < ix.columns.size(); ++i) {
    if (i) sql += ", ";
    if (ix.live_only && d == Dialect::MySQL) {
      sql += LiveColumn(ix.columns[i]);
      continue;
    }
    sql += ix.columns[i];
    if (d == Dialect::MySQL) {
      // InnoDB keys hold at most 3072 bytes: long texts are indexed by a prefix.
      for (const auto& c : t.columns) {
        if (c.name != ix.columns[i]) continue;
        if (c.type == ColType::Text || (c.type == ColType::Varchar && (c.size == 0 || c.size > 191))) sql += "(191)";
      }
    }
  }
  sql += ")";
  if (ix.live_only && d != Dialect::MySQL) sql += " WHERE " + LiveRows(ix);
  return sql;
}

// What the database holds: the columns of every table and the names of its indexes, read in one
// statement so that an up-to-date database costs one round trip.
struct Existing {
  std::map<std::string, std::set<std::string>> columns;  // table -> columns
  std::set<std::string> indexes;                         // per database; MySQL: "table.index"
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string IndexKey(Dialect d, const std::string& table, const std::string& index) {
  // MySQL index names are per table; SQLite and PostgreSQL share one namespace per schema.
  return d == Dialect::MySQL ? table + "." + index : index;
}

Existing ReadExisting(Db& db) {
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  switch (db.dialect()) {
    case Dialect::SQLite:
      rows = db.Select<std::string, std::string, std::string>(
          Raw("SELECT 'c', m.name, p.name FROM sqlite_master AS m JOIN pragma_table_info(m.name) AS p "
              "WHERE m.type = 'table' "
              "UNION ALL SELECT 'i', tbl_name, name FROM sqlite_master WHERE type = 'index'"));
      break;
    case Dialect::Postgres:
      rows = db.Select<std::string, std::string, std::string>(
          Raw("SELECT CAST('c' AS TEXT), CAST(table_name AS TEXT), CAST(column_name AS TEXT) "
              "FROM information_schema.columns WHERE table_schema = current_schema() "
              "UNION ALL SELECT CAST('i' AS TEXT), CAST(tablename AS TEXT), CAST(indexname AS TEXT) "
              "FROM pg_indexes WHERE schemaname = current_schema()"));
      break;
    case Dialect::MySQL:
      rows = db.Select<std::string, std::string, std::string>(
          Raw("SELECT 'c', table_name, column_name FROM information_schema.columns WHERE table_schema = DATABASE() "
              "UNION ALL SELECT 'i', table_name, index_name FROM information_schema.statistics "
              "WHERE table_schema = DATABASE()"));
      break;
  }
  Existing e;
  for (auto& [kind, table, name] : rows) {
    if (kind == "c")
      e.columns[Lower(table)].insert(Lower(name));
    else
      e.indexes.insert(IndexKey(db.dialect(), Lower(table), Lower(name)));
  }
  return e;
}

struct Step {
  const Table* table;
  std::string sql;
  const Index* live_index = nullptr;  // a live-only index over rows that already exist
};

struct Steps {
  std::vector<Step> now;       // one transaction where the engine allows
  std::vector<Step> deferred;  // each on its own afterwards, skipped when the rows break it
};

Steps Plan(Dialect d, const Existing& have, std::span<const Table* const> tables) {
  Steps steps;
  for (const Table* t : tables) {
    auto cols = have.columns.find(t->name);
    const bool existed = cols != have.columns.end();
    if (!existed) {
      steps.now.push_back({t, CreateTable(d, *t)});
    } else {
      for (const auto& c : t->columns)
        if (!cols->second.count(c.name))
          steps.now.push_back({t, "ALTER TABLE " + t->name + " ADD COLUMN " + ColumnDef(d, *t, c, true)});
      for (const auto& c : LiveColumns(d, *t))
        if (!cols->second.count(LiveColumn(c)))
          steps.now.push_back({t, "ALTER TABLE " + t->name + " ADD COLUMN " + LiveColumnDef(*t, c)});
    }
    for (const auto& ix : t->indexes) {
      if (have.indexes.count(IndexKey(d, t->name, ix.name))) continue;
      if (existed && ix.live_only)
        steps.deferred.push_back({t, CreateIndex(d, *t, ix), &ix});
      else
        steps.now.push_back({t, CreateIndex(d, *t, ix)});
    }
  }
  return steps;
}

// Up to 20 values of the index's column that more than one live row holds.
std::vector<std::string> LiveDuplicates(Db& db, const Table& t, const Index& ix) {
  const std::string& col = ix.columns.front();
  const char* text = db.dialect() == Dialect::MySQL ? " AS CHAR)" : " AS TEXT)";
  auto rows = db.Select<std::string>(Cond::FromTrusted("SELECT CAST(" + col + text + " FROM " + t.name +
                                                           " WHERE " + LiveRows(ix) + " GROUP BY " + col +
                                                           " HAVING COUNT(*) > 1 ORDER BY " + col + " LIMIT 20",
                                                       {}));
  std::vector<std::string> out;
  for (auto& [v] : rows) out.push_back(std::move(v));
  return out;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// A live-only index added to a table that already has rows: live duplicates (left by a service
// that had no such rule) keep it out, and the service goes on without it. Never deletes data.
bool CreateLiveIndex(Data& data, const Step& s) {
  const Context ctx = Context::Background();
  std::vector<std::string> dups;
  try {
    Db db = data.DB(ctx);
    dups = LiveDuplicates(db, *s.table, *s.live_index);
  } catch (const Error& e) {
    throw std::runtime_error(s.table->name + ": " + e.message() + " (reading duplicates of " + s.live_index->name + ")");
  }
  if (dups.empty()) {
    try {
      data.DB(ctx).Exec(Cond::FromTrusted(s.sql, {}));
      return true;
    } catch (const Error&) {
      // Rows written since the look: read them again for the log.
      Db db = data.DB(ctx);
      try {
        dups = LiveDuplicates(db, *s.table, *s.live_index);
      } catch (const Error&) {
      }
    }
  }
  log::Error("唯一索引未创建：有效记录中存在重复值，请人工处理后重启服务",
             {{"table", s.table->name}, {"index", s.live_index->name}, {"duplicates", Joined(dups)}});
  return false;
}

}  // namespace

std::string ColumnType(Dialect d, const Column& c) {
  switch (c.type) {
    case ColType::BigInt:
      return "BIGINT";
    case ColType::Int:
      return d == Dialect::MySQL ? "INT" : "INTEGER";
    case ColType::SmallInt:
    case ColType::Bool:  // 0/1 on every engine; the mapping binds integers
      return "SMALLINT";
    case ColType::Double:
      return d == Dialect::SQLite ? "REAL" : d == Dialect::Postgres ? "DOUBLE PRECISION" : "DOUBLE";
    case ColType::Decimal: {
      // SQLite would turn "1.10" into a float: the text is kept as written.
      if (d == Dialect::SQLite) return "TEXT";
      int p = c.size > 0 ? c.size : 38;
      std::string s = "(" + std::to_string(p) + "," + std::to_string(c.scale) + ")";
      return (d == Dialect::Postgres ? "NUMERIC" : "DECIMAL") + s;
    }
    case ColType::Varchar:
      if (c.size > 0) return "VARCHAR(" + std::to_string(c.size) + ")";
      // Unbounded on MySQL too: these columns hold certificates and settings documents.
      return d == Dialect::MySQL ? "LONGTEXT" : d == Dialect::Postgres ? "CHARACTER VARYING" : "VARCHAR";
    case ColType::Text:
      return d == Dialect::MySQL ? "LONGTEXT" : "TEXT";
  }
  return "TEXT";
}

std::vector<std::string> Migrate(Data& data, std::span<const Table* const> tables) {
  CheckTables(tables);
  const Context ctx = Context::Background();
  Existing have;
  try {
    Db db = data.DB(ctx);
    have = ReadExisting(db);
  } catch (const Error& e) {
    throw std::runtime_error("reading the schema: " + e.message());
  }
  Steps plan = Plan(data.dialect(), have, tables);
  std::vector<std::string> done;
  auto deferred = [&] {
    for (const auto& s : plan.deferred)
      if (CreateLiveIndex(data, s)) done.push_back(s.sql);
    return done;
  };
  if (plan.now.empty()) return deferred();
  auto run = [&](const Context& c) {
    Db db = data.DB(c);
    for (auto& s : plan.now) {
      try {
        db.Exec(Cond::FromTrusted(s.sql, {}));
      } catch (const Error& e) {
        throw std::runtime_error(s.table->name + ": " + e.message() + " (" + s.sql + ")");
      }
      done.push_back(s.sql);
    }
  };
  // One transaction: a new SQLite database is written once instead of once per statement, and a
  // failure leaves the schema as it was. MySQL commits each DDL statement by itself anyway.
  if (data.dialect() == Dialect::MySQL) {
    run(ctx);
    return deferred();
  }
  try {
    data.ExecTx(ctx, run);
  } catch (const Error& e) {
    throw std::runtime_error("migration: " + e.message());
  }
  return deferred();
}

}  // namespace qv::data
