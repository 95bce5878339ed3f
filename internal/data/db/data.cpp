#include "internal/data/db/data.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include <soci/mysql/soci-mysql.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "internal/data/db/errors.h"
#include "pkg/fileop/fileop.h"
#include "pkg/context/blocking.h"
#include "pkg/log/log.h"

namespace qv::data {

using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr auto kSlowStatement = std::chrono::milliseconds(200);
// Longest wait for a SQLite lock when no deadline comes first.
constexpr auto kSqliteBusyTimeout = std::chrono::milliseconds(5000);
// The engine's own time limit runs this much past the deadline, so that a limit still in force
// from an earlier statement of the same request can be reused for a while.
constexpr auto kLimitSlack = std::chrono::milliseconds(20);
constexpr auto kLimitReuse = std::chrono::milliseconds(40);
// A statement still running this long after its deadline (a frozen server ignores its own
// limits) loses its connection.
constexpr auto kWatchdogGrace = std::chrono::milliseconds(300);
constexpr auto kRollbackBound = std::chrono::seconds(2);
// Lists longer than this are bound through a temporary table, this many rows per statement.
constexpr size_t kInlineList = 1000;
constexpr size_t kListChunk = 5000;

// A SQLite connection's prepared statements by text, finalized before the connection closes.
// Preparing costs more than running the short statements of a request.
class SqliteStatements {
 public:
  static constexpr size_t kMax = 256;
  SqliteStatements() = default;
  SqliteStatements(const SqliteStatements&) = delete;
  SqliteStatements& operator=(const SqliteStatements&) = delete;
  ~SqliteStatements() { Clear(); }
  sqlite_api::sqlite3_stmt* Find(const std::string& sql) const {
    auto it = map_.find(sql);
    return it == map_.end() ? nullptr : it->second;
  }
  void Put(const std::string& sql, sqlite_api::sqlite3_stmt* st) {
    if (map_.size() >= kMax) Clear();  // statements with long inline lists are seldom reused
    map_.emplace(sql, st);
  }
  void Clear() {
    for (auto& [sql, st] : map_) sqlite_api::sqlite3_finalize(st);
    map_.clear();
  }

 private:
  std::unordered_map<std::string, sqlite_api::sqlite3_stmt*> map_;
};

struct Conn {
  std::unique_ptr<soci::session> session;
  SqliteStatements sqlite_statements;  // destroyed before the session
  SteadyClock::time_point born;
  bool suspect = false;  // a statement failed on it: check it before reuse
  bool broken = false;   // its socket was shut down
  // The Context of the statement running on it (SQLite's busy and progress handlers read it).
  const Context* ctx = nullptr;
  SteadyClock::time_point busy_since;
  // A read on an I/O thread stops here (its thread's own connection; max: no budget).
  SteadyClock::time_point budget = SteadyClock::time_point::max();
  // Time limit in force on the session (0: the server's default; -1: unknown) and, inside a
  // PostgreSQL transaction, the one set for the transaction (-1: none).
  int64_t limit_ms = -1;
  int64_t local_limit_ms = -1;
};

// Interrupts a SQLite statement that runs past the deadline or the read budget.
int SqliteProgress(void* arg) {
  const auto* c = static_cast<const Conn*>(arg);
  if (c->budget != SteadyClock::time_point::max() && SteadyClock::now() >= c->budget) return 1;
  return c->ctx && c->ctx->Done() ? 1 : 0;
}

// Waits for a SQLite lock with back-off, giving up when the Context is done or after
// kSqliteBusyTimeout.
int SqliteBusy(void* arg, int count) {
  static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  // An I/O thread does not wait: the pool runs the read again.
  if (BlockingRefused()) {
    MarkBlockingRefused();
    return 0;
  }
  auto* c = static_cast<Conn*>(arg);
  auto now = SteadyClock::now();
  if (count == 0) c->busy_since = now;
  if (c->ctx && c->ctx->Done()) return 0;
  auto left = kSqliteBusyTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(now - c->busy_since);
  if (left.count() <= 0) return 0;
  auto step = std::chrono::milliseconds(kDelaysMs[std::min<size_t>(count, std::size(kDelaysMs) - 1)]);
  step = std::min(step, left);
  if (c->ctx) {
    if (auto rest = c->ctx->Remaining()) step = std::min(step, std::max(*rest, std::chrono::milliseconds(1)));
  }
  BlockingScope waiting;
  std::this_thread::sleep_for(step);
  return 1;
}

void IgnoreNotice(void*, const char*) {}

sqlite_api::sqlite3* SqliteHandle(Conn& c) {
  return static_cast<soci::sqlite3_session_backend*>(c.session->get_backend())->conn_;
}
PGconn* PgHandle(Conn& c) { return static_cast<soci::postgresql_session_backend*>(c.session->get_backend())->conn_; }
MYSQL* MySQLHandle(Conn& c) { return static_cast<soci::mysql_session_backend*>(c.session->get_backend())->conn_; }

// Ends statements that outlive their deadline by too much: their socket is shut down, so the
// blocked client call returns and the connection is discarded.
class Watchdog {
 public:
  ~Watchdog() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  uint64_t Arm(SteadyClock::time_point at, int fd) {
    if (fd < 0) return 0;
    std::lock_guard lk(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    uint64_t id = ++next_;
    armed_.emplace(id, Entry{at, fd});
    cv_.notify_all();
    return id;
  }
  // True when the socket was shut down meanwhile.
  bool Disarm(uint64_t id) {
    if (id == 0) return false;
    std::lock_guard lk(mu_);
    auto it = armed_.find(id);
    if (it == armed_.end()) return false;
    bool fired = it->second.fired;
    armed_.erase(it);
    return fired;
  }

 private:
  struct Entry {
    SteadyClock::time_point at;
    int fd;
    bool fired = false;
  };
  void Loop() {
    std::unique_lock lk(mu_);
    while (!stop_) {
      auto first = armed_.end();
      for (auto it = armed_.begin(); it != armed_.end(); ++it)
        if (!it->second.fired && (first == armed_.end() || it->second.at < first->second.at)) first = it;
      if (first == armed_.end()) {
        cv_.wait(lk);
        continue;
      }
      if (SteadyClock::now() < first->second.at) {
        cv_.wait_until(lk, first->second.at);
        continue;
      }
      // The statement's thread disarms before it gives the connection back, so the socket is
      // still the statement's own here.
      ::shutdown(first->second.fd, SHUT_RDWR);
      first->second.fired = true;
      log::Warn("数据库无响应，已断开连接", {{"after_deadline_ms", std::chrono::milliseconds(kWatchdogGrace).count()}});
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Entry> armed_;
  uint64_t next_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// SQLite's writers of this process, one at a time and first come first served. SQLite's busy handler
// only polls: under a stream of short writes a waiting statement can lose the lock to later ones for
// seconds. Queued here, a write waits no longer than the writes ahead of it take. Writes of other
// processes (one service per database) still meet the busy handler.
class WriteGate {
 public:
  // Waits its turn until `until` or ctx's end; false when it ran out. A thread that holds the gate
  // passes at once (a write of its own beside its open transaction meets SQLite's lock instead).
  bool Enter(const Context& ctx, SteadyClock::time_point until) {
    if (HeldHere()) return false;
    std::unique_lock lk(mu_);
    if (!held_ && queue_.empty()) {
      held_ = true;
      Mine().push_back(this);
      return true;
    }
    Waiter me;
    auto at = queue_.insert(queue_.end(), &me);
    BlockingScope waiting;
    while (!me.granted) {
      if (ctx.Done() || SteadyClock::now() >= until) {
        queue_.erase(at);
        return false;
      }
      // Slices, so that a cancelled Context is noticed.
      me.cv.wait_until(lk, std::min(until, SteadyClock::now() + std::chrono::milliseconds(50)));
    }
    Mine().push_back(this);
    return true;
  }
  void Leave() {
    std::erase(Mine(), this);
    std::lock_guard lk(mu_);
    if (queue_.empty()) {
      held_ = false;
      return;
    }
    Waiter* next = queue_.front();
    queue_.pop_front();
    next->granted = true;
    next->cv.notify_one();
  }
  bool HeldHere() const { return std::find(Mine().begin(), Mine().end(), this) != Mine().end(); }

 private:
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;
  };
  static std::vector<const WriteGate*>& Mine() {
    thread_local std::vector<const WriteGate*> held;
    return held;
  }
  std::mutex mu_;
  bool held_ = false;
  std::list<Waiter*> queue_;
};

// A turn at the gate, left when destroyed; empty when the gate was not entered.
class GateTurn {
 public:
  GateTurn() = default;
  explicit GateTurn(WriteGate* g) : g_(g) {}
  GateTurn(GateTurn&& o) noexcept : g_(std::exchange(o.g_, nullptr)) {}
  GateTurn& operator=(GateTurn&& o) noexcept {
    if (this != &o) {
      Reset();
      g_ = std::exchange(o.g_, nullptr);
    }
    return *this;
  }
  ~GateTurn() { Reset(); }
  void Reset() {
    if (g_) std::exchange(g_, nullptr)->Leave();
  }

 private:
  WriteGate* g_ = nullptr;
};

}  // namespace

class Pool;

// What a connection opened on a thread of its own reports back to its requester.
struct ConnectJob {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;  // the requester's Context ended first
  std::unique_ptr<Conn> conn;
  std::exception_ptr error;
};

// Lets a connection that outlived its requester reach the pool, unless the pool is gone.
struct PoolLink {
  std::mutex mu;
  Pool* pool = nullptr;
};

class Pool {
 public:
  Pool(const DBConfig& cfg, Dialect dialect, std::string conn_string)
      : dialect_(dialect),
        conn_string_(std::move(conn_string)),
        max_open_(cfg.MaxOpenConns > 0 ? cfg.MaxOpenConns : 0),
        max_idle_(cfg.MaxIdleConns > 0 ? cfg.MaxIdleConns : 0),
        lifetime_(std::chrono::seconds(cfg.ConnMaxLifetime > 0 ? cfg.ConnMaxLifetime : 0)),
        link_(std::make_shared<PoolLink>()) {
    link_->pool = this;
  }

  ~Pool() {
    std::lock_guard ll(link_->mu);
    link_->pool = nullptr;
    std::lock_guard lk(mu_);
    idle_.clear();
  }

  std::unique_ptr<Conn> Acquire(const Context& ctx) {
    // A server engine's connection may need a dial or another request's release.
    std::optional<BlockingScope> waiting;
    if (dialect_ != Dialect::SQLite) waiting.emplace();
    std::unique_lock lk(mu_);
    for (;;) {
      // SQLite: the connection released last, whose page cache is the warmest. A server engine
      // takes them in turn, so that none sits idle long enough for the server to drop it.
      while (!idle_.empty()) {
        const bool newest = dialect_ == Dialect::SQLite;
        auto c = std::move(newest ? idle_.back() : idle_.front());
        newest ? idle_.pop_back() : idle_.pop_front();
        if (Expired(*c)) {
          --open_;
          lk.unlock();
          c.reset();
          lk.lock();
          continue;
        }
        return c;
      }
      if ((max_open_ == 0 || open_ < max_open_) && connecting_ < kMaxConnecting) {
        ++open_;
        ++connecting_;
        lk.unlock();
        return ConnectWithin(ctx);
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
    bool keep = !c->broken && !Expired(*c) && (!c->suspect || Healthy(*c));
    c->suspect = false;
    c->ctx = nullptr;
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

  // A new connection for a requester that holds one of open_ and connecting_. A server engine is
  // dialled on a thread of its own: a server that accepts and never answers cannot hold the
  // requester past its Context's end (libpq's connect_timeout counts whole seconds, at least 2).
  // A connection finished after its requester left joins the idle ones.
  std::unique_ptr<Conn> ConnectWithin(const Context& ctx) {
    if (dialect_ == Dialect::SQLite) {
      std::unique_ptr<Conn> c;
      try {
        c = Connect(dialect_, conn_string_);
      } catch (...) {
        Connected(nullptr);
        ReleaseSlot();
        throw;
      }
      Connected(nullptr);
      return c;
    }
    auto job = std::make_shared<ConnectJob>();
    auto dial = [job, link = link_, dialect = dialect_, conn_string = conn_string_] {
      std::unique_ptr<Conn> c;
      std::exception_ptr error;
      try {
        c = Connect(dialect, conn_string);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard jl(job->mu);
        if (!job->abandoned) {
          job->conn = std::move(c);
          job->error = error;
          job->done = true;
          job->cv.notify_all();
          return;
        }
      }
      std::lock_guard ll(link->mu);
      if (!link->pool) return;
      const bool failed = !c;
      link->pool->Connected(std::move(c));
      if (failed) link->pool->ReleaseSlot();
    };
    try {
      std::thread(std::move(dial)).detach();
    } catch (...) {
      Connected(nullptr);
      ReleaseSlot();
      throw;
    }
    std::unique_lock jl(job->mu);
    while (!job->done) {
      if (ctx.Done()) {
        job->abandoned = true;
        jl.unlock();
        log::Warn("数据库连接未在期限内建立");
        ctx.ThrowIfDone();
      }
      // Slices, so that a cancelled Context is noticed.
      auto until = SteadyClock::now() + kConnectSlice;
      if (auto d = ctx.Deadline()) until = std::min(until, *d);
      job->cv.wait_until(jl, until);
    }
    Connected(nullptr);
    if (job->error) {
      ReleaseSlot();
      std::rethrow_exception(job->error);
    }
    return std::move(job->conn);
  }

  static std::unique_ptr<Conn> Connect(Dialect dialect, const std::string& conn_string) {
    auto c = std::make_unique<Conn>();
    c->born = SteadyClock::now();
    switch (dialect) {
      case Dialect::SQLite: {
        // SQLite's allocation statistics take one process-wide mutex on every malloc: with many
        // workers preparing statements that lock, not the work, sets the pace. Must precede
        // the library's initialisation, i.e. the first connection.
        static std::once_flag no_memstatus;
        std::call_once(no_memstatus, [] { sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
        c->session = std::make_unique<soci::session>(soci::sqlite3, conn_string);
        sqlite_api::sqlite3_busy_handler(SqliteHandle(*c), SqliteBusy, c.get());
        *c->session << "PRAGMA journal_mode = WAL";
        // Every acknowledged commit survives a power loss, not only a crash of the process.
        *c->session << "PRAGMA synchronous = FULL";
        break;
      }
      case Dialect::Postgres: {
        c->session = std::make_unique<soci::session>(soci::postgresql, conn_string);
        PQsetNoticeProcessor(PgHandle(*c), IgnoreNotice, nullptr);
        break;
      }
      case Dialect::MySQL: {
        c->session = std::make_unique<soci::session>(soci::mysql, conn_string);
        *c->session << "SET time_zone = '+08:00'";
        *c->session << "SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
                       "ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION'";
        // Each statement reads what is committed when it starts, as on PostgreSQL: a count taken
        // under a row lock sees the transactions that held the lock before.
        *c->session << "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED";
        break;
      }
    }
    c->limit_ms = 0;
    return c;
  }

  // Around every statement: the Context for SQLite's handlers, the engine's time limits from the
  // time left, and the watchdog. Returns the watchdog's ticket for End. Throws soci::soci_error.
  uint64_t Begin(Conn& c, const Context& ctx, bool in_tx, bool set_limits) {
    c.ctx = &ctx;
    auto deadline = ctx.Deadline();
    if (dialect_ == Dialect::SQLite) {
      const bool watch = deadline || c.budget != SteadyClock::time_point::max();
      sqlite_api::sqlite3_progress_handler(SqliteHandle(c), watch ? 1000 : 0, watch ? SqliteProgress : nullptr,
                                           watch ? &c : nullptr);
      return 0;
    }
    uint64_t ticket = deadline ? watchdog_.Arm(*deadline + kWatchdogGrace, Socket(c)) : 0;
    try {
      if (set_limits) SetLimits(c, ctx, in_tx);
    } catch (...) {
      watchdog_.Disarm(ticket);
      throw;
    }
    return ticket;
  }
  void End(Conn& c, uint64_t ticket) {
    if (watchdog_.Disarm(ticket)) c.broken = true;
    if (dialect_ == Dialect::SQLite) sqlite_api::sqlite3_progress_handler(SqliteHandle(c), 0, nullptr, nullptr);
    c.ctx = nullptr;
  }
  // A plain statement of our own (transaction control) under the watchdog: until the deadline, or
  // when `bounded` (a rollback, also after the deadline) for kRollbackBound, on a server engine no
  // longer than the Context's deadline (a connection cut there rolls back on the server).
  void Plain(Conn& c, const Context& ctx, const char* sql, bool bounded = false) {
    Context bound = ctx;
    if (bounded) {
      auto until = SteadyClock::now() + kRollbackBound;
      if (auto d = ctx.Deadline(); d && dialect_ != Dialect::SQLite) until = std::min(until, std::max(*d, SteadyClock::now()));
      bound = Context::Background().WithDeadline(until);
    }
    std::optional<BlockingScope> waiting;
    if (dialect_ != Dialect::SQLite) waiting.emplace();
    uint64_t ticket = Begin(c, bound, false, false);
    try {
      *c.session << sql;
    } catch (...) {
      End(c, ticket);
      throw;
    }
    End(c, ticket);
  }
  // The transaction ended: its own limits went with it.
  void TxEnded(Conn& c) { c.local_limit_ms = -1; }

  Dialect dialect() const { return dialect_; }

 private:
  static constexpr int64_t kMaxConnecting = 4;
  static constexpr auto kConnectSlice = std::chrono::milliseconds(50);

  // A connect ended: `c` is the connection nobody waited for (null: none, or the requester took it).
  void Connected(std::unique_ptr<Conn> c) {
    {
      std::lock_guard lk(mu_);
      --connecting_;
    }
    if (c) Release(std::move(c));
    else cv_.notify_all();
  }
  // The slot of a connection that was never made.
  void ReleaseSlot() {
    std::lock_guard lk(mu_);
    --open_;
    cv_.notify_all();
  }

  int Socket(Conn& c) {
    switch (dialect_) {
      case Dialect::Postgres:
        return PQsocket(PgHandle(c));
      case Dialect::MySQL:
        return static_cast<int>(mysql_get_socket(MySQLHandle(c)));
      case Dialect::SQLite:
        break;
    }
    return -1;
  }

  // PostgreSQL: statement_timeout and lock_timeout (SET LOCAL inside a transaction); MariaDB:
  // max_statement_time and innodb_lock_wait_timeout (whole seconds). A limit in force that ends
  // the statement no earlier than the deadline and at most kLimitReuse after it is kept.
  void SetLimits(Conn& c, const Context& ctx, bool in_tx) {
    int64_t want = 0;
    int64_t left = -1;
    if (auto rest = ctx.Remaining()) {
      left = rest->count();
      want = left + kLimitSlack.count();
    }
    const bool local = in_tx && dialect_ == Dialect::Postgres;
    int64_t have = local && c.local_limit_ms >= 0 ? c.local_limit_ms : c.limit_ms;
    if (left < 0 ? have == 0 : (have >= left && have <= left + kLimitReuse.count())) return;
    std::string sql;
    if (dialect_ == Dialect::Postgres) {
      const char* is_local = local ? "true" : "false";
      if (want == 0) {
        sql = std::string("SELECT set_config(name, reset_val, ") + is_local +
              ") FROM pg_settings WHERE name IN ('statement_timeout', 'lock_timeout')";
      } else {
        std::string v = "'" + std::to_string(want) + "ms'";
        sql = "SELECT set_config('statement_timeout', " + v + ", " + is_local + "), set_config('lock_timeout', " + v +
              ", " + is_local + ")";
      }
    } else {
      if (want == 0) {
        sql = "SET SESSION max_statement_time = DEFAULT, innodb_lock_wait_timeout = DEFAULT";
      } else {
        sql = fmt::format("SET SESSION max_statement_time = {:.3f}, innodb_lock_wait_timeout = {}", want / 1000.0,
                          (want + 999) / 1000);
      }
    }
    *c.session << sql;
    (local ? c.local_limit_ms : c.limit_ms) = want;
  }

  bool Expired(const Conn& c) const {
    return lifetime_.count() > 0 && SteadyClock::now() - c.born >= lifetime_;
  }
  bool Healthy(Conn& c) {
    switch (dialect_) {
      case Dialect::SQLite:
        return sqlite_api::sqlite3_get_autocommit(SqliteHandle(c)) != 0;
      case Dialect::Postgres:
        return PQstatus(PgHandle(c)) == CONNECTION_OK && PQtransactionStatus(PgHandle(c)) == PQTRANS_IDLE;
      case Dialect::MySQL:
        return mysql_ping(MySQLHandle(c)) == 0;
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
  int64_t connecting_ = 0;
  Watchdog watchdog_;
  std::shared_ptr<PoolLink> link_;
};

struct DataImpl {
  Dialect dialect = Dialect::SQLite;
  SqlLogLevel log_level = SqlLogLevel::Warn;
  std::unique_ptr<Pool> pool;
  std::function<int64_t()> next_id;
  const Clock* clock = &SystemClock();
  std::string conn_string;
  // SQLite: the read connections of the I/O threads, one per thread (see ThreadReadConn).
  const uint64_t id = NextDataId();
  std::mutex read_mu;
  std::vector<std::unique_ptr<Conn>> read_conns;
  WriteGate write_gate;  // SQLite

  // SQLite: the caller's turn to write, waiting at most as SQLite's busy handler would. Throws when
  // the Context ends first (deadline) or the wait runs out (ErrData, logged with `sql`).
  GateTurn WriteTurn(const Context& ctx, std::string_view sql) {
    if (dialect != Dialect::SQLite || write_gate.HeldHere()) return {};
    auto until = SteadyClock::now() + kSqliteBusyTimeout;
    if (auto d = ctx.Deadline()) until = std::min(until, *d);
    if (write_gate.Enter(ctx, until)) return GateTurn(&write_gate);
    if (ctx.Done()) {
      log::Warn("数据库操作超时", {{"sql", sql}});
      ctx.ThrowIfDone();
    }
    log::Error("数据库操作失败", {{"err", "database is locked"}, {"sql", sql}});
    throw ErrData();
  }

  static uint64_t NextDataId() {
    static std::atomic<uint64_t> next{0};
    return ++next;
  }
};

namespace {
// The calling thread's own read-only connection to d's SQLite file, opened at its first read.
Conn* ThreadReadConn(DataImpl& d) {
  struct Entry {
    uint64_t data;
    Conn* conn;
  };
  thread_local std::vector<Entry> t_conns;
  for (const auto& e : t_conns)
    if (e.data == d.id) return e.conn;
  std::unique_ptr<Conn> c;
  try {
    c = Pool::Connect(Dialect::SQLite, d.conn_string);
    *c->session << "PRAGMA query_only = 1";
    // Pages are read through a mapping shared by every reader instead of copied into each
    // connection's cache, which a write elsewhere empties.
    *c->session << "PRAGMA mmap_size = 268435456";
  } catch (const soci::soci_error&) {
    RefuseBlocking();  // e.g. the file busy a moment: the pool's connection serves this read
  }
  Conn* raw = c.get();
  {
    std::lock_guard lk(d.read_mu);
    d.read_conns.push_back(std::move(c));
  }
  t_conns.push_back({d.id, raw});
  return raw;
}
}  // namespace

struct TxState {
  const DataImpl* owner = nullptr;  // a transaction of another Data is not ours to join
  std::shared_ptr<TxState> other;  // the Context's transaction of another Data, if any
  Pool* pool = nullptr;
  std::unique_ptr<Conn> conn;
  std::vector<std::function<void()>> hooks;
  std::vector<std::function<void(bool)>> end_hooks;
  struct PreCommit {
    std::string key;
    std::vector<int64_t> items;
    TransactionRepo::PreCommitFn fn;
  };
  std::vector<PreCommit> pre_commit;
  GateTurn turn;  // SQLite: this transaction's turn to write, left when it ends
  // PostgreSQL refuses every statement after a failed one and turns COMMIT into ROLLBACK.
  bool aborted = false;
  bool done = false;
};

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

// The engine refused a row that breaks a unique index.
bool IsUniqueViolation(Dialect d, const soci::soci_error& e) {
  switch (d) {
    case Dialect::SQLite:
      return e.get_error_message().find("UNIQUE constraint failed") != std::string::npos;
    case Dialect::Postgres:
      if (const auto* pg = dynamic_cast<const soci::postgresql_soci_error*>(&e)) return pg->sqlstate() == "23505";
      return false;
    case Dialect::MySQL:
      if (const auto* my = dynamic_cast<const soci::mysql_soci_error*>(&e)) return my->err_num_ == 1062;
      return false;
  }
  return false;
}

// Runs one statement on a connection, binding the values by position. Throws soci::soci_error.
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
    const Value& v = values[i];
    if (std::holds_alternative<std::monostate>(v)) {
      use_ind[i] = soci::i_null;
      ints.push_back(0);
      st.exchange(soci::use(ints.back(), use_ind[i]));
    } else if (auto* iv = std::get_if<long long>(&v)) {
      ints.push_back(*iv);
      st.exchange(soci::use(ints.back(), use_ind[i]));
    } else if (auto* dv = std::get_if<double>(&v)) {
      dbls.push_back(*dv);
      st.exchange(soci::use(dbls.back(), use_ind[i]));
    } else {
      texts.push_back(std::get<std::string>(v));
      st.exchange(soci::use(texts.back(), use_ind[i]));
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

// Execute for SQLite, on the connection's prepared statements. Throws soci::soci_error.
int64_t ExecuteSqlite(Conn& c, const std::string& sql, const std::vector<Value>& values,
                      const std::vector<detail::Kind>& kinds, const detail::RowSink& sink) {
  sqlite_api::sqlite3* db = SqliteHandle(c);
  auto fail = [&](int rc) { throw soci::sqlite3_soci_error(sqlite_api::sqlite3_errmsg(db), rc); };
  sqlite_api::sqlite3_stmt* st = c.sqlite_statements.Find(sql);
  // A statement still stepping (the same text run again from a row callback) is not shared.
  const bool own = st && sqlite_api::sqlite3_stmt_busy(st);
  if (!st || own) {
    st = nullptr;
    int rc = sqlite_api::sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &st, nullptr);
    if (rc != SQLITE_OK) {
      sqlite_api::sqlite3_finalize(st);
      fail(rc);
    }
    if (!st) return 0;  // blank text
    if (!own) c.sqlite_statements.Put(sql, st);
  }
  struct Reset {
    sqlite_api::sqlite3_stmt* st;
    bool own;
    ~Reset() {
      if (own) {
        sqlite_api::sqlite3_finalize(st);
        return;
      }
      sqlite_api::sqlite3_reset(st);
      sqlite_api::sqlite3_clear_bindings(st);
    }
  } reset{st, own};
  for (size_t i = 0; i < values.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    const Value& v = values[i];
    int rc;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite_api::sqlite3_bind_null(st, at);
    } else if (auto* iv = std::get_if<long long>(&v)) {
      rc = sqlite_api::sqlite3_bind_int64(st, at, *iv);
    } else if (auto* dv = std::get_if<double>(&v)) {
      rc = sqlite_api::sqlite3_bind_double(st, at, *dv);
    } else {
      const auto& t = std::get<std::string>(v);
      rc = sqlite_api::sqlite3_bind_text(st, at, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
    }
    if (rc != SQLITE_OK) fail(rc);
  }
  const size_t m = kinds.size();
  detail::RowBuffer buf;
  buf.ints.assign(m, 0);
  buf.dbls.assign(m, 0);
  buf.texts.assign(m, std::string());
  buf.null.assign(m, false);
  for (;;) {
    int rc = sqlite_api::sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(rc);
    if (m == 0) continue;
    for (size_t i = 0; i < m; ++i) {
      const int col = static_cast<int>(i);
      buf.null[i] = sqlite_api::sqlite3_column_type(st, col) == SQLITE_NULL;
      switch (kinds[i]) {
        case detail::Kind::Int:
          buf.ints[i] = buf.null[i] ? 0 : sqlite_api::sqlite3_column_int64(st, col);
          break;
        case detail::Kind::Double:
          buf.dbls[i] = buf.null[i] ? 0 : sqlite_api::sqlite3_column_double(st, col);
          break;
        case detail::Kind::Text: {
          if (buf.null[i]) {
            buf.texts[i].clear();
            break;
          }
          const void* p = sqlite_api::sqlite3_column_blob(st, col);
          const int len = sqlite_api::sqlite3_column_bytes(st, col);
          buf.texts[i].assign(static_cast<const char*>(p), p ? static_cast<size_t>(len) : 0);
          break;
        }
      }
    }
    sink(buf);
  }
  return m == 0 ? sqlite_api::sqlite3_changes64(db) : 0;
}

// Placeholders for values bound by position: "?" for SQLite (a name would cost a linear search per
// value there), ":pn" elsewhere (SOCI turns them into "$n" or inlines the escaped values, and its
// error reports need the names).
class Placeholders {
 public:
  explicit Placeholders(Dialect d) : d_(d) {}
  void Add(std::string& out) {
    ++n_;
    if (d_ == Dialect::SQLite) {
      out += '?';
      return;
    }
    out += ":p";
    out += std::to_string(n_);
  }

 private:
  Dialect d_;
  size_t n_ = 0;
};

// A list bound through a temporary table of its own.
struct LongList {
  std::string table;   // as the statement names it
  std::string create;  // creates it when missing
  std::vector<Value> values;
};

struct Statement {
  std::string sql;
  std::vector<Value> values;
  std::vector<LongList> lists;
};

LongList MakeLongList(Dialect d, size_t index, bool text) {
  std::string name = (text ? "qv_texts_" : "qv_ids_") + std::to_string(index);
  std::string type = text ? "TEXT" : d == Dialect::SQLite ? "INTEGER" : "BIGINT";
  LongList l;
  switch (d) {
    case Dialect::SQLite:
      l.table = "temp." + name;
      l.create = "CREATE TEMP TABLE IF NOT EXISTS " + name + " (v " + type + ")";
      break;
    case Dialect::Postgres:
      l.table = "pg_temp." + name;
      l.create = "CREATE TEMP TABLE IF NOT EXISTS " + name + " (v " + type + ")";
      break;
    case Dialect::MySQL:
      l.table = name;
      l.create = "CREATE TEMPORARY TABLE IF NOT EXISTS " + name + " (v " + type + ")";
      break;
  }
  return l;
}

// Our SQL ("?" per value, list markers) in the engine's spelling.
Statement BuildStatement(Dialect d, std::string_view sql, const std::vector<Value>& values) {
  Statement st;
  st.sql.reserve(sql.size() + 16);
  Placeholders ph(d);
  size_t next = 0;
  bool quoted = false;
  auto take = [&](size_t n) {
    if (next + n > values.size()) throw std::logic_error("sql: more placeholders than values: " + std::string(sql));
    size_t first = next;
    next += n;
    return values.begin() + static_cast<std::ptrdiff_t>(first);
  };
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (c == '\'') quoted = !quoted;
    if (quoted || (c != '?' && c != kListOpen)) {
      st.sql += c;
      continue;
    }
    if (c == '?') {
      ph.Add(st.sql);
      st.values.push_back(*take(1));
      continue;
    }
    size_t close = sql.find(kListClose, i);
    if (close == std::string_view::npos) throw std::logic_error("sql: unterminated list");
    size_t n = std::stoul(std::string(sql.substr(i + 1, close - i - 1)));
    i = close;
    auto first = take(n);
    bool ints = true, texts = true;
    for (auto it = first; it != first + static_cast<std::ptrdiff_t>(n); ++it) {
      ints = ints && std::holds_alternative<long long>(*it);
      texts = texts && std::holds_alternative<std::string>(*it);
    }
    if (n > kInlineList && (ints || texts)) {
      LongList l = MakeLongList(d, st.lists.size(), texts);
      l.values.assign(first, first + static_cast<std::ptrdiff_t>(n));
      st.sql += "(SELECT v FROM " + l.table + ")";
      st.lists.push_back(std::move(l));
      continue;
    }
    st.sql += '(';
    for (size_t k = 0; k < n; ++k) {
      if (k) st.sql += ", ";
      ph.Add(st.sql);
      st.values.push_back(*(first + static_cast<std::ptrdiff_t>(k)));
    }
    st.sql += ')';
  }
  if (next != values.size()) throw std::logic_error("sql: more values than placeholders: " + std::string(sql));
  return st;
}

}  // namespace

// ---- Db ----

Dialect Db::dialect() const { return d_->dialect; }
int64_t Db::NowUnix() const { return d_->clock->NowUnix(); }
int64_t Db::NextId() const { return d_->next_id ? d_->next_id() : 0; }

int64_t Db::Run(std::string_view sql_q, const std::vector<Value>& values, const std::vector<detail::Kind>& kinds,
                const detail::RowSink& sink) {
  if (tx_ && tx_->done) throw std::logic_error("sql: transaction used after it ended");
  ctx_.ThrowIfDone();
  Statement st = BuildStatement(d_->dialect, sql_q, values);
  Pool& pool = *d_->pool;
  std::unique_ptr<Conn> leased;
  Conn* conn = nullptr;
  // On a thread that must not block (an I/O thread) only a short read runs, on the thread's own
  // SQLite connection and within its budget; anything else goes back to the caller's pool.
  const bool inline_read = !tx_ && BlockingRefused();
  std::optional<BlockingScope> waiting;
  if (inline_read) {
    if (d_->dialect != Dialect::SQLite || kinds.empty() || !st.lists.empty() || SteadyClock::now() >= BlockingBudget())
      RefuseBlocking();
    conn = ThreadReadConn(*d_);
    conn->budget = BlockingBudget();
  } else if (d_->dialect != Dialect::SQLite) {
    waiting.emplace();  // a statement on a server engine waits for its answer
  }
  // An SQLite write outside a transaction waits for its turn before it takes a connection.
  GateTurn turn;
  if (!tx_ && !inline_read && kinds.empty()) turn = d_->WriteTurn(ctx_, st.sql);
  if (tx_) {
    conn = tx_->conn.get();
  } else if (!inline_read) {
    try {
      leased = pool.Acquire(ctx_);
    } catch (const soci::soci_error& e) {
      LogFailure(st.sql, e);
      throw ErrData();
    }
    conn = leased.get();
  }
  // One statement on the connection, under the deadline.
  std::string failed;
  auto step = [&](const std::string& sql, const std::vector<Value>& vals, const std::vector<detail::Kind>& ks,
                  const detail::RowSink& out) {
    ctx_.ThrowIfDone();
    uint64_t ticket = 0;
    try {
      ticket = pool.Begin(*conn, ctx_, tx_ != nullptr, true);
      int64_t n = d_->dialect == Dialect::SQLite ? ExecuteSqlite(*conn, sql, vals, ks, out)
                                                 : Execute(*conn->session, sql, vals, ks, out);
      pool.End(*conn, ticket);
      return n;
    } catch (...) {
      pool.End(*conn, ticket);
      failed = sql;
      throw;
    }
  };
  auto t0 = SteadyClock::now();
  int64_t affected = 0;
  try {
    for (const auto& l : st.lists) {
      step(l.create, {}, {}, {});
      step("DELETE FROM " + l.table, {}, {}, {});
      for (size_t from = 0; from < l.values.size(); from += kListChunk) {
        size_t to = std::min(from + kListChunk, l.values.size());
        std::string ins = "INSERT INTO " + l.table + " (v) VALUES ";
        Placeholders ph(d_->dialect);
        for (size_t k = from; k < to; ++k) {
          ins += k == from ? "(" : ", (";
          ph.Add(ins);
          ins += ')';
        }
        step(ins, std::vector<Value>(l.values.begin() + static_cast<std::ptrdiff_t>(from),
                                     l.values.begin() + static_cast<std::ptrdiff_t>(to)),
             {}, {});
      }
    }
    affected = step(st.sql, st.values, kinds, sink);
  } catch (const soci::soci_error& e) {
    // Out of budget, or a lock busy: the pool runs the read again (and reports a real failure).
    if (inline_read && !ctx_.Done()) RefuseBlocking();
    conn->suspect = true;
    if (tx_ && d_->dialect == Dialect::Postgres) tx_->aborted = true;
    if (leased) pool.Release(std::move(leased));
    if (ctx_.Done()) {
      log::Warn("数据库操作超时", {{"sql", failed}});
      ctx_.ThrowIfDone();
    }
    LogFailure(failed, e);
    if (IsUniqueViolation(d_->dialect, e)) throw UniqueViolation(ErrData());
    throw ErrData();
  } catch (...) {
    if (leased) pool.Release(std::move(leased));
    throw;
  }
  if (leased) pool.Release(std::move(leased));
  auto elapsed = SteadyClock::now() - t0;
  double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  if (d_->log_level >= SqlLogLevel::Warn && elapsed >= kSlowStatement) {
    log::Warn("slow sql", {{"sql", st.sql}, {"elapsed_ms", ms}});
  } else if (d_->log_level == SqlLogLevel::Info) {
    log::Info("sql", {{"sql", st.sql}, {"elapsed_ms", ms}, {"rows", affected}});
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
    // SQLite would create it 0644 less the umask; its -wal and -shm files take its mode.
    if (!conn.empty() && conn != ":memory:" && conn.rfind("file:", 0) != 0)
      if (auto ec = fileop::MakePrivateFile(conn)) throw std::runtime_error("open " + conn + ": " + ec.message());
  } else {
    throw std::runtime_error("暂不支持该类型数据库");
  }
  impl->log_level = cfg.NotPrintSql ? SqlLogLevel::Silent : ParseSqlLogLevel(cfg.LogLevel);
  impl->pool = std::make_unique<Pool>(cfg, impl->dialect, conn);
  impl->conn_string = conn;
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

void Data::OnEnd(const Context& ctx, std::function<void(bool)> fn) {
  if (auto tx = OpenTx(ctx, impl_.get())) {
    tx->end_hooks.push_back(std::move(fn));
    return;
  }
  fn(true);
}

void Data::BeforeCommit(const Context& ctx, std::string_view key, int64_t item, PreCommitFn fn) {
  auto tx = OpenTx(ctx, impl_.get());
  if (!tx) {
    fn(ctx, {item});
    return;
  }
  for (auto& p : tx->pre_commit) {
    if (p.key != key) continue;
    if (std::find(p.items.begin(), p.items.end(), item) == p.items.end()) p.items.push_back(item);
    return;
  }
  tx->pre_commit.push_back({std::string(key), {item}, std::move(fn)});
}

void Data::ExecTx(const Context& ctx, const std::function<void(const Context&)>& fn) {
  if (OpenTx(ctx, impl_.get())) {
    fn(ctx);
    return;
  }
  RunTx(ctx, fn, /*commit=*/true);
}

void Data::CheckTx(const Context& ctx, const std::function<void(const Context&)>& fn) {
  if (OpenTx(ctx, impl_.get())) throw std::logic_error("CheckTx inside a transaction");
  RunTx(ctx, fn, /*commit=*/false);
}

void Data::RunTx(const Context& ctx, const std::function<void(const Context&)>& fn, bool commit) {
  ctx.ThrowIfDone();
  if (BlockingRefused()) RefuseBlocking();  // a write, or at least a connection of the pool
  auto tx = std::make_shared<TxState>();
  tx->owner = impl_.get();
  tx->pool = impl_->pool.get();
  if (const auto* other = ctx.Value<std::shared_ptr<TxState>>(contextTxKey)) tx->other = *other;
  Pool& pool = *impl_->pool;
  tx->turn = impl_->WriteTurn(ctx, "BEGIN IMMEDIATE");
  const char* begin = impl_->dialect == Dialect::SQLite  ? "BEGIN IMMEDIATE"
                      : impl_->dialect == Dialect::MySQL ? "START TRANSACTION"
                                                         : "BEGIN";
  try {
    tx->conn = pool.Acquire(ctx);
    pool.Plain(*tx->conn, ctx, begin);
  } catch (const soci::soci_error& e) {
    if (tx->conn) tx->conn->suspect = true;
    pool.Release(std::move(tx->conn));
    if (ctx.Done()) {
      log::Warn("数据库操作超时", {{"sql", begin}});
      ctx.ThrowIfDone();
    }
    LogFailure(begin, e);
    throw ErrData();
  }
  auto ended = [&](bool committed) {
    for (auto& hook : tx->end_hooks) {
      try {
        hook(committed);
      } catch (const std::exception& e) {
        log::Error("transaction end hook failed", {{"err", e.what()}});
      }
    }
    tx->end_hooks.clear();
  };
  auto finish = [&](const char* sql) -> bool {
    bool ok = true;
    try {
      pool.Plain(*tx->conn, ctx, sql, std::string_view(sql) == "ROLLBACK");
    } catch (const soci::soci_error& e) {
      LogFailure(sql, e);
      tx->conn->suspect = true;
      ok = false;
      // A failed COMMIT can leave the transaction open (SQLite busy): never pool it that way.
      try {
        pool.Plain(*tx->conn, ctx, "ROLLBACK", true);
      } catch (const soci::soci_error&) {
      }
    }
    tx->done = true;
    pool.TxEnded(*tx->conn);
    pool.Release(std::move(tx->conn));
    tx->turn.Reset();
    return ok;
  };

  try {
    Context in_tx = ctx.WithValue(contextTxKey, tx);
    fn(in_tx);
    if (!commit) {
      finish("ROLLBACK");
      ended(false);
      return;
    }
    // Pre-commit work may add work of its own.
    for (bool more = true; more;) {
      more = false;
      for (size_t i = 0; i < tx->pre_commit.size(); ++i) {
        if (tx->pre_commit[i].items.empty()) continue;
        auto items = std::move(tx->pre_commit[i].items);
        tx->pre_commit[i].items.clear();
        auto work = tx->pre_commit[i].fn;
        work(in_tx, items);
        more = true;
      }
    }
  } catch (...) {
    finish("ROLLBACK");
    ended(false);
    throw;
  }
  if (ctx.Done()) {
    finish("ROLLBACK");
    ended(false);
    ctx.ThrowIfDone();
  }
  if (tx->aborted) {
    finish("ROLLBACK");
    ended(false);
    log::Error("事务已回滚", {{"err", "a statement of the transaction failed"}});
    throw ErrData();
  }
  if (!finish("COMMIT")) {
    ended(false);
    if (ctx.Done()) ctx.ThrowIfDone();
    throw ErrData();
  }
  for (auto& hook : tx->hooks) {
    try {
      hook();
    } catch (const std::exception& e) {
      log::Error("after-commit hook failed", {{"err", e.what()}});
    } catch (...) {
      log::Error("after-commit hook failed", {{"err", "unknown"}});
    }
  }
  ended(true);
}

}  // namespace qv::data
