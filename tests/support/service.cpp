#include "support/service.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace qv::support {

namespace fs = std::filesystem;

int FreePort() { return FreePorts(1)[0]; }

std::vector<int> FreePorts(std::size_t n) {
  // Drawn below the kernel's ephemeral range (32768 and up), so that no outgoing connection of
  // another process takes one between this check and the service's bind. Every socket is held
  // until all are bound so the ports are distinct.
  static std::mutex mu;
  static std::mt19937 pick(static_cast<unsigned>(::getpid()) * 2654435761u ^
                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::lock_guard lock(mu);
  std::vector<int> fds, ports;
  std::uniform_int_distribution<int> range(20000, 32000);
  for (int tries = 0; ports.size() < n; ++tries) {
    if (tries > 10000) throw std::runtime_error("no free loopback port");
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(range(pick)));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      continue;
    }
    fds.push_back(fd);
    ports.push_back(ntohs(a.sin_port));
  }
  for (int fd : fds) ::close(fd);
  return ports;
}

fs::path BinaryPath(std::string_view name) { return fs::path(QV_BINARY_DIR) / name; }
fs::path SourcePath(std::string_view rel) { return fs::path(QV_SOURCE_DIR) / rel; }

namespace {
std::string Env(const char* name, const std::string& def = {}) {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}
}  // namespace

std::string BaseConfig(const ConfigParams& p) {
  std::string amqp = p.amqp_url;
  if (amqp.empty()) {
    std::string host = Env("QV_TEST_AMQP_HOST");
    amqp = host.empty() ? "amqp://guest:guest@127.0.0.1:1/"
                        : fmt::format("amqp://guest:guest@{}:{}/", host, Env("QV_TEST_AMQP_PORT", "5672"));
  }
  std::string db = p.db_yaml;
  if (db.empty()) {
    if (p.db_type == "postgres") {
      db = fmt::format("  db_type: postgres\n  host: \"{}\"\n  port: {}\n  user: \"{}\"\n  password: \"\"\n  db_name: \"{}\"\n  ssl_mode: disable\n",
                       Env("QV_TEST_PG_HOST", "127.0.0.1"), Env("QV_TEST_PG_PORT", "5432"), Env("QV_TEST_PG_USER", "postgres"),
                       Env("QV_TEST_PG_DB", "quorvel"));
    } else if (p.db_type == "mysql") {
      db = fmt::format("  db_type: mysql\n  host: \"{}\"\n  port: {}\n  user: \"{}\"\n  password: \"{}\"\n  db_name: \"{}\"\n",
                       Env("QV_TEST_MYSQL_HOST", "127.0.0.1"), Env("QV_TEST_MYSQL_PORT", "3306"),
                       Env("QV_TEST_MYSQL_USER", "app"), Env("QV_TEST_MYSQL_PASSWORD", "app"), Env("QV_TEST_MYSQL_DB", "quorvel"));
    } else {
      db = "  db_type: sqlite\n  db_name: ./data/quorvel.db\n";
    }
    db += "  max_idle_conns: 4\n  max_open_conns: 16\n  log_level: warn\n";
  }
  return fmt::format(R"(server:
  admin_http: {{network: tcp, addr: "127.0.0.1:{}", timeout: 5s}}
  user_http: {{network: tcp, addr: "127.0.0.1:{}", timeout: 5s}}
{}dbConfig:
{}resource:
  ip_parse_lib: "{}"
  ua_parse_lib: /usr/share/uap-core/regexes.yaml
ats:
  node_http_port: 9090
  node_info_up_time: 120
  node_heart_beat_up_time: 60
  node_secret: "test-node-secret"
  mgr_ip: 127.0.0.1
rabbitMQ:
  url: "{}"
  dns_producer: {{exchange_name: "{}", exchange_type: fanout}}
  node_producer: {{exchange_name: "{}", exchange_type: direct}}
bigdata: {{base_url: "http://127.0.0.1:1", timeout: 2}}
system_switch: {{iptables_white_list: {}, enable_bill_task: false, bill_task_mode: debug}}
cert: {{obtain_timeout: 30s, self_cert_database: ./data/ca/ca.db, self_cert_ca: ./data/ca}}
customer: {{customer_url: "{}"}}
dns: {{lan_ip_proxiable: false, ns_resolver: "{}"}}
security: {{data_dir: ./data}}
{}{}
)",
                     p.admin_port, p.user_port, p.server_extra, db, SourcePath("configs/qqwry.dat").string(), amqp, p.dns_exchange,
                     p.node_exchange, p.iptables_white_list ? "true" : "false", p.customer_url,
                     // Name-server checks never leave the machine: the test resolver, or nothing.
                     std::getenv("QV_TEST_UNBOUND") ? std::getenv("QV_TEST_UNBOUND") : "127.0.0.1:1",
                     p.clock_offset ? fmt::format("testing: {{enable: true, clock_offset: {}}}\n", *p.clock_offset) : "",
                     p.extra);
}

long PeakKb(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::string Substitute(std::string text, const std::map<std::string, std::string>& vars) {
  for (const auto& [k, v] : vars) {
    const std::string key = "{{" + k + "}}";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + v.size())) text.replace(at, key.size(), v);
  }
  return text;
}

Service::Service(std::string config_yaml) {
  std::string tmpl = (fs::temp_directory_path() / "qv-e2e-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  if (!config_yaml.empty()) WriteFile("configs/config.yaml", config_yaml);
}

Service::~Service() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (Env("QV_KEEP_E2E_DIR").empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

void Service::WriteFile(const fs::path& rel, std::string_view content) {
  fs::path p = dir_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("write " + p.string());
}

void Service::Start(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env) {
  if (pid_ > 0 && !status_) throw std::runtime_error("already started");
  status_.reset();
  const std::string bin = BinaryPath().string();
  std::vector<std::string> argv_s{bin};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::map<std::string, std::string> envmap;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string_view::npos) envmap[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const auto& [k, v] : env) {
    if (v) envmap[k] = *v;
    else envmap.erase(k);
  }
  std::vector<std::string> env_s;
  for (const auto& [k, v] : envmap) env_s.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string out = (dir_ / "stdout.log").string(), err = (dir_ / "stderr.log").string();
  const std::string wd = dir_.string();

  // Truncate here, not in the child: a WaitFor right after Start must not see the previous run.
  for (const auto& f : {out, err}) std::ofstream(f, std::ios::trunc);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE}) ::signal(s, SIG_DFL);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::chdir(wd.c_str()) != 0) ::_exit(126);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  pid_ = pid;
}

namespace {
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

std::string Service::Stdout() const { return Slurp(dir_ / "stdout.log"); }
std::string Service::Stderr() const { return Slurp(dir_ / "stderr.log"); }

int Service::Count(std::string_view needle) const {
  std::string all = Output();
  int n = 0;
  for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++n;
  return n;
}

bool Service::Running() {
  if (pid_ <= 0 || status_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

bool Service::WaitFor(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    bool alive = Running();
    if (pred(Output())) return true;
    if (!alive || std::chrono::steady_clock::now() >= end) return pred(Output());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Service::WaitForLog(std::string_view needle, std::chrono::milliseconds timeout) {
  return WaitFor([&](const std::string& out) { return out.find(needle) != std::string::npos; }, timeout);
}

void Service::Signal(int sig) {
  if (pid_ > 0 && Running()) ::kill(pid_, sig);
}

std::optional<int> Service::WaitExit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

}  // namespace qv::support
