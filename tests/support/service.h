#pragma once
// Outside-in harness: runs the real srv-quorvel in a temporary working directory. Most tests want
// support::App (app.h), which starts it with known secrets and gives clients of both listeners.
//
//   auto ports = support::FreePorts(2);
//   support::Service svc(support::BaseConfig({.admin_port = ports[0], .user_port = ports[1]}));
//   svc.Start();
//   ASSERT_TRUE(svc.WaitForLog("[HTTP] server listening on"));
//   ... support::Get(ports[0], "/api/v1/...") ...
//   svc.Signal(SIGTERM);
//   EXPECT_EQ(svc.WaitExit(), 0);
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::support {

// Loopback TCP ports that were free a moment ago (bound to port 0, then released).
int FreePort();
std::vector<int> FreePorts(std::size_t n);

// Path of a binary of the build under test (QV_BINARY_DIR).
std::filesystem::path BinaryPath(std::string_view name = "srv-quorvel");
// Path of a file of the source tree (QV_SOURCE_DIR).
std::filesystem::path SourcePath(std::string_view rel);

struct ConfigParams {
  int admin_port = 0;
  int user_port = 0;
  std::string db_type = "sqlite";     // "sqlite", or "postgres" / "mysql" from QV_TEST_PG_* / QV_TEST_MYSQL_*
  std::string db_yaml;                // replaces the whole dbConfig section body when set
  std::string amqp_url;               // default: QV_TEST_AMQP_HOST/PORT if set, else an unreachable port
  std::string dns_exchange = "qv.test.dns";
  std::string node_exchange = "qv.test.node";
  std::string customer_url = "https://support.example.test";
  bool iptables_white_list = false;
  std::string server_extra;           // YAML lines added to the server section ("  key: value\n")
  std::optional<long> clock_offset;   // seconds the service's clock is moved (the testing section)
  std::string extra;                  // YAML appended at top level (sections not written above)
};

// A complete configuration that starts on SQLite (./data/quorvel.db in the working directory),
// loopback listeners, the repository's resource files, generated secrets under ./data (set
// QUORVEL_ADMIN_PASSWORD etc. through Start's `env` to choose them).
std::string BaseConfig(const ConfigParams& p);

// A process's peak resident memory, kB (VmHWM); -1 when it cannot be read.
long PeakKb(pid_t pid);

// Replaces every "{{key}}" in `text`.
std::string Substitute(std::string text, const std::map<std::string, std::string>& vars);

class Service {
 public:
  // Creates a temporary working directory holding configs/config.yaml with `config_yaml`
  // (already complete: ports substituted).
  explicit Service(std::string config_yaml = {});
  ~Service();  // kills a still-running process, waits for it, removes the directory
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::filesystem::path& WorkDir() const { return dir_; }
  // Writes a file relative to the working directory (directories created).
  void WriteFile(const std::filesystem::path& rel, std::string_view content);

  // Starts the binary with `args` (default: -conf configs/config.yaml) in the working directory,
  // stdout and stderr to files there. `env` adds or replaces variables; a value of nullopt removes one.
  void Start(std::vector<std::string> args = {"-conf", "configs/config.yaml"},
             std::map<std::string, std::optional<std::string>> env = {});

  // Waits until `pred` holds for the combined output (stdout then stderr) or the process ends.
  bool WaitFor(const std::function<bool(const std::string& output)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until a line of stdout or stderr contains `needle`.
  bool WaitForLog(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::string Stdout() const;
  std::string Stderr() const;
  std::string Output() const { return Stdout() + Stderr(); }
  // Number of occurrences of `needle` in the combined output.
  int Count(std::string_view needle) const;

  void Signal(int sig);
  // Exit status (or 128 + signal number when killed); nullopt on timeout.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool Running();
  pid_t Pid() const { return pid_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace qv::support
