#include "internal/data/db/data.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <soci/mysql/soci-mysql.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "internal/constant/errors.h"
#include "pkg/log/log.h"

namespace qv::data {

using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr auto kSlowStatement = std::chrono::milliseconds(200);
constexpr int kSqliteBusyTimeoutMs = 5000;

struct Conn {
  std::unique_ptr<soci::session> session;
  SteadyClock::time_point born;
  bool suspect = false;  // a statement failed on it: check it before reuse
};

// Interrupts a SQLite statement that runs past the deadline.
int SqliteProgress(void* arg) {
  auto* deadline = static_cast<const SteadyClock::time_point*>(arg);
  return SteadyClock::now() >= *deadline ? 1 : 0;
}

void IgnoreNotice(void*, const char*) {}

}  // namespace

class Pool {
 public:
  Pool(const DBConfig& cfg, Dialect dialect, std::string conn_string)
      : dialect_(dialect),
        conn_string_(std::move(conn_string)),
        max_open_(cfg.MaxOpenConns > 0 ? cfg.MaxOpenConns : 0),
        max_idle_(cfg.MaxIdleConns > 0 ? cfg.MaxIdleConns : 0),
        lifetime_(std::chrono::seconds(cfg.ConnMaxLifetime > 0 ? cfg.ConnMaxLifetime : 0)) {}

  ~Pool() {
    std::lock_guard lk(mu_);
    idle_.clear();
  }

  std::unique_ptr<Conn> Acquire(const Context& ctx) {
    std::unique_lock lk(mu_);
    for (;;) {
      while (!idle_.empty()) {
        auto c = std::move(idle_.front());
        idle_.pop_front();
        if (Expired(*c)) {
          --open_;
          lk.unlock();
          c.reset();
          lk.lock();
          continue;
        }
        return c;
      }
      if (max_open_ == 0 || open_ < max_open_) {
        ++open_;
        lk.unlock();
        try {
          return Connect();
        } catch (...) {
          lk.lock();
          --open_;
          cv_.notify_one();
          throw;
        }
      }
      auto deadline = ctx.Deadline();
      if (deadline) {
        if (cv_.wait_until(lk, *deadline) == std::cv_status::timeout && ctx.Done()) ctx.ThrowIfDone();
      } else {
        cv_.wait(lk);
      }
      if (ctx.Done()) ctx.ThrowIfDone();
    }
  }

  void Release(std::unique_ptr<Conn> c) {
    if (!c) return;
    bool keep = !Expired(*c) && (!c->suspect || Healthy(*c));
    std::unique_lock lk(mu_);
    if (keep && static_cast<int64_t>(idle_.size()) < max_idle_) {
      idle_.push_back(std::move(c));
    } else {
      --open_;
      lk.unlock();
      c.reset();
      lk.lock();
    }
    cv_.notify_one();
  }

  Data::PoolStats Stats() const {
    std::lock_guard lk(mu_);
    return {static_cast<int>(open_), static_cast<int>(idle_.size())};
  }

  std::unique_ptr<Conn> Connect() {
    auto c = std::make_unique<Conn>();
    c->born = SteadyClock::now();
    switch (dialect_) {
      case Dialect::SQLite: {
        c->session = std::make_unique<soci::session>(soci::sqlite3, conn_string_);
        *c->session << "PRAGMA busy_timeout = " + std::to_string(kSqliteBusyTimeoutMs);
        *c->session << "PRAGMA journal_mode = WAL";
        *c->session << "PRAGMA synchronous = NORMAL";
        break;
      }
      case Dialect::Postgres: {
        c->session = std::make_unique<soci::session>(soci::postgresql, conn_string_);
        auto* be = static_cast<soci::postgresql_session_backend*>(c->session->get_backend());
        PQsetNoticeProcessor(be->conn_, IgnoreNotice, nullptr);
        break;
      }
      case Dialect::MySQL: {
        c->session = std::make_unique<soci::session>(soci::mysql, conn_string_);
        *c->session << "SET time_zone = '+08:00'";
        *c->session << "SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
                       "ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION'";
        break;
      }
    }
    return c;
  }

  // The progress handler of a SQLite connection: set while a statement with a deadline runs.
  void SetDeadline(Conn& c, const SteadyClock::time_point* deadline) {
    if (dialect_ != Dialect::SQLite) return;
    auto* be = static_cast<soci::sqlite3_session_backend*>(c.session->get_backend());
    sqlite_api::sqlite3_progress_handler(be->conn_, deadline ? 1000 : 0, deadline ? SqliteProgress : nullptr,
                                         const_cast<SteadyClock::time_point*>(deadline));
  }

 private:
  bool Expired(const Conn& c) const {
    return lifetime_.count() > 0 && SteadyClock::now() - c.born >= lifetime_;
  }
  bool Healthy(Conn& c) {
    switch (dialect_) {
      case Dialect::SQLite: {
        auto* be = static_cast<soci::sqlite3_session_backend*>(c.session->get_backend());
        return sqlite_api::sqlite3_get_autocommit(be->conn_) != 0;
      }
      case Dialect::Postgres: {
        auto* be = static_cast<soci::postgresql_session_backend*>(c.session->get_backend());
        return PQstatus(be->conn_) == CONNECTION_OK && PQtransactionStatus(be->conn_) == PQTRANS_IDLE;
      }
      case Dialect::MySQL: {
        auto* be = static_cast<soci::mysql_session_backend*>(c.session->get_backend());
        return mysql_ping(be->conn_) == 0;
      }
    }
    return false;
  }

  Dialect dialect_;
  std::string conn_string_;
  int64_t max_open_;
  int64_t max_idle_;
  std::chrono::seconds lifetime_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Conn>> idle_;
  int64_t open_ = 0;
};

struct DataImpl {
  Dialect dialect = Dialect::SQLite;
  SqlLogLevel log_level = SqlLogLevel::Warn;
  std::unique_ptr<Pool> pool;
  std::function<int64_t()> next_id;
  const Clock* clock = &SystemClock();
};

struct TxState {
  const DataImpl* owner = nullptr;  // a transaction of another Data is not ours to join
  std::shared_ptr<TxState> other;  // the Context's transaction of another Data, if any
  Pool* pool = nullptr;
  std::unique_ptr<Conn> conn;
  std::vector<std::function<void()>> hooks;
  // PostgreSQL refuses every statement after a failed one and turns COMMIT into ROLLBACK.
  bool aborted = false;
  bool done = false;
};

namespace {

// "?" -> ":p1", ":p2", ... outside quoted literals.
std::string NamedPlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  bool quoted = false;
  int n = 0;
  for (char c : sql) {
    if (c == '\'') quoted = !quoted;
    if (c == '?' && !quoted) {
      out += ":p";
      out += std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string ScrubEngineMessage(std::string_view msg) {
  // Engines quote the offending values ("Key (f_name)=(x)", "Duplicate entry 'x'"): only the first
  // line is kept, and quoted text unless it names one of our tables, columns or indexes.
  msg = msg.substr(0, msg.find('\n'));
  auto ours = [](std::string_view q) {
    bool ident = !q.empty();
    for (char c : q) ident = ident && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.');
    return ident && (q.substr(0, 2) == "t_" || q.substr(0, 2) == "f_" || q.substr(0, 2) == "i_" ||
                     q == "PRIMARY" || (q.size() > 5 && q.substr(q.size() - 5) == "_pkey"));
  };
  std::string out;
  for (size_t i = 0; i < msg.size(); ++i) {
    char c = msg[i];
    size_t end = (c == '\'' || c == '"') ? msg.find(c, i + 1) : std::string_view::npos;
    if (end == std::string_view::npos) {
      out += c;
      continue;
    }
    std::string_view q = msg.substr(i + 1, end - i - 1);
    out += c;
    out += ours(q) ? std::string(q) : std::string("?");
    out += c;
    i = end;
  }
  return out;
}

namespace {

void LogFailure(std::string_view sql, const soci::soci_error& e) {
  // get_error_message() leaves out the context SOCI adds, which quotes the bound values.
  log::Error("数据库操作失败", {{"err", ScrubEngineMessage(e.get_error_message())}, {"sql", sql}});
}

// Runs one statement on a connection. Throws soci::soci_error.
int64_t Execute(soci::session& s, const std::string& sql, const std::vector<Value>& values,
                const std::vector<detail::Kind>& kinds, const detail::RowSink& sink) {
  soci::statement st(s);
  const size_t n = values.size();
  std::vector<long long> ints;
  std::vector<double> dbls;
  std::vector<std::string> texts;
  ints.reserve(n);
  dbls.reserve(n);
  texts.reserve(n);
  std::vector<soci::indicator> use_ind(n, soci::i_ok);
  for (size_t i = 0; i < n; ++i) {
    std::string name = "p" + std::to_string(i + 1);
    const Value& v = values[i];
    if (std::holds_alternative<std::monostate>(v)) {
      use_ind[i] = soci::i_null;
      ints.push_back(0);
      st.exchange(soci::use(ints.back(), use_ind[i], name));
    } else if (auto* iv = std::get_if<long long>(&v)) {
      ints.push_back(*iv);
      st.exchange(soci::use(ints.back(), use_ind[i], name));
    } else if (auto* dv = std::get_if<double>(&v)) {
      dbls.push_back(*dv);
      st.exchange(soci::use(dbls.back(), use_ind[i], name));
    } else {
      texts.push_back(std::get<std::string>(v));
      st.exchange(soci::use(texts.back(), use_ind[i], name));
    }
  }
  const size_t m = kinds.size();
  detail::RowBuffer buf;
  buf.ints.assign(m, 0);
  buf.dbls.assign(m, 0);
  buf.texts.assign(m, std::string());
  buf.null.assign(m, false);
  std::vector<soci::indicator> into_ind(m, soci::i_ok);
  for (size_t i = 0; i < m; ++i) {
    switch (kinds[i]) {
      case detail::Kind::Int:
        st.exchange(soci::into(buf.ints[i], into_ind[i]));
        break;
      case detail::Kind::Double:
        st.exchange(soci::into(buf.dbls[i], into_ind[i]));
        break;
      case detail::Kind::Text:
        st.exchange(soci::into(buf.texts[i], into_ind[i]));
        break;
    }
  }
  st.alloc();
  st.prepare(sql, soci::details::st_one_time_query);
  st.define_and_bind();
  bool got = st.execute(true);
  if (m == 0) return st.get_affected_rows();
  while (got) {
    for (size_t i = 0; i < m; ++i) buf.null[i] = into_ind[i] == soci::i_null;
    sink(buf);
    got = st.fetch();
  }
  return 0;
}

void RunPlain(soci::session& s, const char* sql) { s << sql; }

}  // namespace

// ---- Db ----

Dialect Db::dialect() const { return d_->dialect; }
int64_t Db::NowUnix() const { return d_->clock->NowUnix(); }
int64_t Db::NextId() const { return d_->next_id ? d_->next_id() : 0; }

int64_t Db::Run(std::string_view sql_q, const std::vector<Value>& values, const std::vector<detail::Kind>& kinds,
                const detail::RowSink& sink) {
  if (tx_ && tx_->done) throw std::logic_error("sql: transaction used after it ended");
  ctx_.ThrowIfDone();
  std::string sql = NamedPlaceholders(sql_q);
  std::unique_ptr<Conn> leased;
  Conn* conn = nullptr;
  if (tx_) {
    conn = tx_->conn.get();
  } else {
    try {
      leased = d_->pool->Acquire(ctx_);
    } catch (const soci::soci_error& e) {
      LogFailure(sql, e);
      throw constant::ErrorData;
    }
    conn = leased.get();
  }
  auto deadline = ctx_.Deadline();
  d_->pool->SetDeadline(*conn, deadline ? &*deadline : nullptr);
  auto t0 = SteadyClock::now();
  int64_t affected = 0;
  try {
    affected = Execute(*conn->session, sql, values, kinds, sink);
  } catch (const soci::soci_error& e) {
    d_->pool->SetDeadline(*conn, nullptr);
    conn->suspect = true;
    if (tx_ && d_->dialect == Dialect::Postgres) tx_->aborted = true;
    if (leased) d_->pool->Release(std::move(leased));
    if (ctx_.Done()) {
      log::Warn("数据库操作超时", {{"sql", sql_q}});
      ctx_.ThrowIfDone();
    }
    LogFailure(sql_q, e);
    throw constant::ErrorData;
  } catch (...) {
    d_->pool->SetDeadline(*conn, nullptr);
    if (leased) d_->pool->Release(std::move(leased));
    throw;
  }
  d_->pool->SetDeadline(*conn, nullptr);
  if (leased) d_->pool->Release(std::move(leased));
  auto elapsed = SteadyClock::now() - t0;
  double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  if (d_->log_level >= SqlLogLevel::Warn && elapsed >= kSlowStatement) {
    log::Warn("slow sql", {{"sql", sql_q}, {"elapsed_ms", ms}});
  } else if (d_->log_level == SqlLogLevel::Info) {
    log::Info("sql", {{"sql", sql_q}, {"elapsed_ms", ms}, {"rows", affected}});
  }
  return affected;
}

int64_t Db::Exec(const Cond& stmt) { return Run(stmt.text(), stmt.values(), {}, {}); }

// ---- Data ----

Data::Data(std::unique_ptr<DataImpl> impl) : impl_(std::move(impl)) {}
Data::~Data() = default;

std::unique_ptr<Data> Data::Open(const DBConfig& cfg) {
  auto impl = std::make_unique<DataImpl>();
  std::string conn;
  if (cfg.DbType == "postgres") {
    impl->dialect = Dialect::Postgres;
    conn = PostgresConnString(cfg);
  } else if (cfg.DbType == "mysql") {
    impl->dialect = Dialect::MySQL;
    conn = MySQLConnString(cfg);
  } else if (cfg.DbType == "sqlite") {
    impl->dialect = Dialect::SQLite;
    if (cfg.DbName.find_first_of("= \"'") != std::string::npos)
      throw std::runtime_error("sqlite database path must not contain blanks, quotes or '=': " + cfg.DbName);
    conn = cfg.DbName;  // SOCI takes a text without "=" as the file name
  } else {
    throw std::runtime_error("暂不支持该类型数据库");
  }
  impl->log_level = cfg.NotPrintSql ? SqlLogLevel::Silent : ParseSqlLogLevel(cfg.LogLevel);
  impl->pool = std::make_unique<Pool>(cfg, impl->dialect, conn);
  try {
    auto c = impl->pool->Acquire(Context::Background());
    *c->session << "SELECT 1";
    impl->pool->Release(std::move(c));
  } catch (const soci::soci_error& e) {
    throw std::runtime_error(e.get_error_message());
  }
  return std::unique_ptr<Data>(new Data(std::move(impl)));
}

Dialect Data::dialect() const { return impl_->dialect; }
void Data::SetIdGenerator(std::function<int64_t()> next_id) { impl_->next_id = std::move(next_id); }
void Data::SetClock(const Clock* clock) { impl_->clock = clock ? clock : &SystemClock(); }
Data::PoolStats Data::Stats() const { return impl_->pool->Stats(); }

namespace {
std::shared_ptr<TxState> OpenTx(const Context& ctx, const DataImpl* owner) {
  const auto* found = ctx.Value<std::shared_ptr<TxState>>(contextTxKey);
  for (auto tx = found ? *found : nullptr; tx; tx = tx->other)
    if (tx->owner == owner) return tx->done ? nullptr : tx;
  return nullptr;
}
}  // namespace

Db Data::DB(const Context& ctx) { return Db(impl_.get(), ctx, OpenTx(ctx, impl_.get())); }

void Data::OnCommit(const Context& ctx, std::function<void()> fn) {
  if (auto tx = OpenTx(ctx, impl_.get())) {
    tx->hooks.push_back(std::move(fn));
    return;
  }
  fn();
}

void Data::ExecTx(const Context& ctx, const std::function<void(const Context&)>& fn) {
  if (OpenTx(ctx, impl_.get())) {
    fn(ctx);
    return;
  }
  ctx.ThrowIfDone();
  auto tx = std::make_shared<TxState>();
  tx->owner = impl_.get();
  tx->pool = impl_->pool.get();
  if (const auto* other = ctx.Value<std::shared_ptr<TxState>>(contextTxKey)) tx->other = *other;
  const char* begin = impl_->dialect == Dialect::SQLite  ? "BEGIN IMMEDIATE"
                      : impl_->dialect == Dialect::MySQL ? "START TRANSACTION"
                                                         : "BEGIN";
  try {
    tx->conn = impl_->pool->Acquire(ctx);
    RunPlain(*tx->conn->session, begin);
  } catch (const soci::soci_error& e) {
    if (tx->conn) tx->conn->suspect = true;
    impl_->pool->Release(std::move(tx->conn));
    LogFailure(begin, e);
    throw constant::ErrorData;
  }
  auto finish = [&](const char* sql) -> bool {
    bool ok = true;
    try {
      RunPlain(*tx->conn->session, sql);
    } catch (const soci::soci_error& e) {
      LogFailure(sql, e);
      tx->conn->suspect = true;
      ok = false;
      // A failed COMMIT can leave the transaction open (SQLite busy): never pool it that way.
      try {
        RunPlain(*tx->conn->session, "ROLLBACK");
      } catch (const soci::soci_error&) {
      }
    }
    tx->done = true;
    impl_->pool->Release(std::move(tx->conn));
    return ok;
  };

  try {
    fn(ctx.WithValue(contextTxKey, tx));
  } catch (...) {
    finish("ROLLBACK");
    throw;
  }
  if (ctx.Done()) {
    finish("ROLLBACK");
    ctx.ThrowIfDone();
  }
  if (tx->aborted) {
    finish("ROLLBACK");
    log::Error("事务已回滚", {{"err", "a statement of the transaction failed"}});
    throw constant::ErrorData;
  }
  if (!finish("COMMIT")) throw constant::ErrorData;
  for (auto& hook : tx->hooks) {
    try {
      hook();
    } catch (const std::exception& e) {
      log::Error("after-commit hook failed", {{"err", e.what()}});
    } catch (...) {
      log::Error("after-commit hook failed", {{"err", "unknown"}});
    }
  }
}

}  // namespace qv::data
