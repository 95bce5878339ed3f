#include "internal/data/db/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include <soci/mysql/soci-mysql.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include "pkg/log/log.h"

namespace qv::data {

namespace {

using namespace std::chrono_literals;

constexpr auto kCheckEvery = 10s;
constexpr auto kEndedGrace = 2s;

class NoLock final : public InstanceLock {};

// ---- SQLite: a lock file beside the database

class FileLock final : public InstanceLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  // The file stays: removing it would let a starting process lock a file nobody else can see.
  ~FileLock() override { ::close(fd_); }

 private:
  int fd_;
};

std::unique_ptr<InstanceLock> LockFile(const std::string& db) {
  namespace fs = std::filesystem;
  if (db.empty() || db == ":memory:" || db.starts_with("file:")) return std::make_unique<NoLock>();
  // Every spelling of the file's path (relative, through a linked directory) names one lock.
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(db), ec);
  if (ec) real = fs::absolute(db);
  const std::string path = real.string() + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(fmt::format("open {}: {}", path, std::strerror(errno)));
  auto fail = [&](const std::string& why) {
    ::close(fd);
    throw std::runtime_error(fmt::format("{}: {}", path, why));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) fail("not a regular file");
  if (st.st_uid != ::geteuid() && st.st_uid != 0) fail(fmt::format("belongs to another user (uid {})", st.st_uid));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) fail(fmt::format("flock: {}", std::strerror(err)));
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    const std::string pid = n > 0 ? std::string(buf, static_cast<size_t>(n)).substr(0, std::string(buf).find('\n')) : "";
    ::close(fd);
    throw InstanceLocked(fmt::format(
        "another service instance uses the database {} (its lock file {} is held{}); one instance per database: "
        "stop the other one first",
        db, path, pid.empty() ? "" : " by process " + pid));
  }
  // Names the holder for a refused start.
  const std::string pid = fmt::format("{}\n", ::getpid());
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    log::Warn("instance lock: cannot write the process id into the lock file", {{"file", path}, {"err", std::strerror(errno)}});
  return std::make_unique<FileLock>(fd);
}

// ---- PostgreSQL and MySQL/MariaDB: a lock of a session of its own

// The statements of one engine's lock.
struct Engine {
  std::string conn_string;
  const soci::backend_factory* backend;
  // Sets the session up (names it, keeps it alive); may be empty.
  std::function<void(soci::session&)> setup;
  // 1 when the lock was taken, 0 when another session holds it.
  std::function<int(soci::session&)> take;
  // 1 while this session holds it.
  std::function<int(soci::session&)> held;
  // The holder as a message names it ("" when unknown).
  std::function<std::string(soci::session&)> holder;
  std::function<int(soci::session&)> socket;
};

// Advisory lock keys (two int4 form): the service's class and the instance lock.
constexpr int kPgClass = 0x71766c6b;
constexpr int kPgObject = 1;

// The granted instance lock in pg_locks; `l` prefixes its columns.
std::string PgLockRow(std::string_view l) {
  return fmt::format(
      "{0}locktype = 'advisory' AND {0}database = (SELECT oid FROM pg_database WHERE datname = current_database()) AND "
      "{0}classid = {1} AND {0}objid = {2} AND {0}objsubid = 2 AND {0}granted",
      l, kPgClass, kPgObject);
}

Engine Postgres(const DBConfig& cfg) {
  Engine e;
  e.conn_string = PostgresConnString(cfg);
  e.backend = &soci::postgresql;
  e.setup = [](soci::session& s) {
    s << "SELECT set_config('application_name', 'srv-quorvel instance lock', false)";
    // The server drops the session (and the lock) soon after this host is gone.
    for (const char* sql : {"SELECT set_config('tcp_keepalives_idle', '30', false)",
                            "SELECT set_config('tcp_keepalives_interval', '10', false)",
                            "SELECT set_config('tcp_keepalives_count', '3', false)"}) {
      try {
        s << sql;
      } catch (const soci::soci_error&) {
      }
    }
  };
  e.take = [](soci::session& s) {
    int got = 0;
    s << fmt::format("SELECT CASE WHEN pg_try_advisory_lock({}, {}) THEN 1 ELSE 0 END", kPgClass, kPgObject), soci::into(got);
    return got;
  };
  e.held = [](soci::session& s) {
    int n = 0;
    s << "SELECT COUNT(*) FROM pg_locks WHERE pid = pg_backend_pid() AND " + PgLockRow(""), soci::into(n);
    return n;
  };
  e.holder = [](soci::session& s) {
    int pid = 0;
    std::string addr;
    s << "SELECT l.pid, COALESCE(host(a.client_addr), '') FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid "
         "WHERE " + PgLockRow("l.") + " LIMIT 1",
        soci::into(pid), soci::into(addr);
    if (pid == 0) return std::string();
    return fmt::format("server process {}{}", pid, addr.empty() ? "" : " of a client at " + addr);
  };
  e.socket = [](soci::session& s) {
    return PQsocket(static_cast<soci::postgresql_session_backend*>(s.get_backend())->conn_);
  };
  return e;
}

// FNV-1a: GET_LOCK names are server-wide and at most 64 characters.
std::string MySQLLockName(const std::string& db) {
  std::string name = "srv-quorvel:" + db;
  if (name.size() <= 64) return name;
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : db) h = (h ^ c) * 1099511628211ull;
  return fmt::format("srv-quorvel:{:016x}", h);
}

Engine MySQL(const DBConfig& cfg) {
  Engine e;
  e.conn_string = MySQLConnString(cfg);
  e.backend = &soci::mysql;
  const std::string name = MySQLLockName(cfg.DbName);
  e.take = [name](soci::session& s) {
    int got = 0;
    soci::indicator ind = soci::i_ok;
    s << "SELECT GET_LOCK(:n, 0)", soci::use(name), soci::into(got, ind);
    if (ind != soci::i_ok) throw std::runtime_error("GET_LOCK failed");
    return got;
  };
  e.held = [name](soci::session& s) {
    int n = 0;
    soci::indicator ind = soci::i_ok;
    s << "SELECT IS_USED_LOCK(:n) = CONNECTION_ID()", soci::use(name), soci::into(n, ind);
    return ind == soci::i_ok ? n : 0;
  };
  e.holder = [name](soci::session& s) {
    long long id = 0;
    soci::indicator ind = soci::i_ok;
    s << "SELECT IS_USED_LOCK(:n)", soci::use(name), soci::into(id, ind);
    return ind == soci::i_ok ? fmt::format("connection {}", id) : std::string();
  };
  e.socket = [](soci::session& s) {
    return static_cast<int>(mysql_get_socket(static_cast<soci::mysql_session_backend*>(s.get_backend())->conn_));
  };
  return e;
}

class SessionLock final : public InstanceLock {
 public:
  SessionLock(Engine engine, std::string db, std::chrono::milliseconds check_every)
      : e_(std::move(engine)), db_(std::move(db)), every_(check_every) {}

  // Throws as LockInstance does.
  void Take() {
    auto s = Connect();
    // The server drops the lock of a process that just ended (kill -9 included) once it notices the
    // connection is gone: a start right after it waits a moment.
    for (auto until = std::chrono::steady_clock::now() + kEndedGrace;
         e_.take(*s) != 1 && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(100ms);
    if (e_.held(*s) != 1) {
      std::string who;
      try {
        who = e_.holder(*s);
      } catch (const soci::soci_error&) {
      }
      throw InstanceLocked(fmt::format(
          "another service instance uses the database {} (its instance lock is held{}); one instance per database: "
          "stop the other one first",
          db_, who.empty() ? "" : " by " + who));
    }
    Hold(std::move(s));
    thread_ = std::thread([this] { Keep(); });
  }

  ~SessionLock() override {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
      // Ends a check or a reconnect that waits on the server.
      if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::unique_ptr<soci::session> Connect() {
    auto s = std::make_unique<soci::session>(*e_.backend, e_.conn_string);
    if (e_.setup) e_.setup(*s);
    return s;
  }
  void Hold(std::unique_ptr<soci::session> s) {
    const int fd = s ? e_.socket(*s) : -1;
    std::lock_guard lk(mu_);
    session_ = std::move(s);
    fd_ = fd;
  }
  void Drop() {
    std::unique_ptr<soci::session> old;
    {
      std::lock_guard lk(mu_);
      old = std::move(session_);
      fd_ = -1;
    }
  }

  // Checks the session now and then; a session the server dropped (a restart, a timeout) took the
  // lock with it, so a new one takes it again.
  void Keep() {
    enum class State { Held, Unreachable, TakenByOther } state = State::Held;
    while (true) {
      {
        std::unique_lock lk(mu_);
        if (cv_.wait_for(lk, every_, [&] { return stop_; })) return;
      }
      State now = State::Held;
      bool retaken = false;
      try {
        soci::session* s = session_.get();
        if (!s || e_.held(*s) != 1) {
          Drop();
          auto fresh = Connect();
          retaken = e_.take(*fresh) == 1;
          if (retaken) Hold(std::move(fresh));
          else now = State::TakenByOther;
        }
      } catch (const std::exception&) {
        Drop();
        now = State::Unreachable;
      }
      if (now == state && !retaken) continue;
      {
        std::lock_guard lk(mu_);
        if (stop_) return;
      }
      switch (now) {
        case State::Held:
          log::Warn("instance lock: the database dropped the lock's connection; the lock is held again", {{"db", db_}});
          break;
        case State::Unreachable:
          log::Error("instance lock: the lock's connection to the database was lost; taking it again", {{"db", db_}});
          break;
        case State::TakenByOther:
          log::Error("instance lock: another service instance took the database's lock while this one's connection was "
                     "down: two instances use the database; stop one of them",
                     {{"db", db_}});
          break;
      }
      state = now;
    }
  }

  const Engine e_;
  const std::string db_;
  const std::chrono::milliseconds every_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::unique_ptr<soci::session> session_;  // replaced only by the keeper thread (and Take before it)
  int fd_ = -1;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<InstanceLock> LockInstance(const DBConfig& cfg, std::chrono::milliseconds check_every) {
  if (cfg.DbType == "sqlite") return LockFile(cfg.DbName);
  std::optional<Engine> e;
  if (cfg.DbType == "postgres") e = Postgres(cfg);
  else if (cfg.DbType == "mysql") e = MySQL(cfg);
  else return std::make_unique<NoLock>();  // the database's open names the type
  auto lock = std::make_unique<SessionLock>(std::move(*e), cfg.DbName, check_every);
  try {
    lock->Take();
  } catch (const soci::soci_error& err) {
    // As the database's open reports it: the cause is on the lines after the first.
    throw std::runtime_error(fmt::format("instance lock of the database {}: {}", cfg.DbName, err.get_error_message()));
  }
  return lock;
}

std::unique_ptr<InstanceLock> LockInstance(const DBConfig& cfg) { return LockInstance(cfg, kCheckEvery); }

}  // namespace qv::data
