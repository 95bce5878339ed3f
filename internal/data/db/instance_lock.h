#pragma once
// One service instance per database. Two processes on one database would send one site version
// with two contents and publish each other's DNS notices, so the start takes a lock that lives as
// long as the process: SQLite an exclusive flock on "<database file>.lock" (made 0600, never through
// a link), PostgreSQL a session advisory lock and MySQL/MariaDB a GET_LOCK named after the
// database, each on a connection of its own. The operating system or the server drops it when the
// process ends, kill -9 included.
#include <chrono>
#include <memory>
#include <stdexcept>

#include "internal/data/db/config.h"

namespace qv::data {

// Another process holds the lock; what() says so and names the holder when it can.
struct InstanceLocked : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Held until destroyed. On a server engine a thread checks the connection every few seconds and,
// when the server dropped it, takes the lock again (logged as an error when another process took it
// meanwhile).
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// Takes the lock of cfg's database: throws InstanceLocked when another process holds it, and
// std::runtime_error when it cannot be taken (the server cannot be reached, the lock file cannot be
// made). An SQLite database in memory or named by a "file:" URI takes none.
std::unique_ptr<InstanceLock> LockInstance(const DBConfig& cfg);
// The same with the server engines' connection checked every `check_every` (tests).
std::unique_ptr<InstanceLock> LockInstance(const DBConfig& cfg, std::chrono::milliseconds check_every);

}  // namespace qv::data
