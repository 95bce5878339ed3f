// Start-up time of the service, from exec to both listeners accepting, and the CPU it used until
// then: the first start (empty SQLite database, the certificate authority created), a start on an
// empty database with the authority present, and one on the database a previous start left; then
// the idle service's threads and memory on 10,000 sites, and the peak memory of a start on 100,000
// sites (the name-server pass over every site runs at start; its resolver is a refused loopback
// port, so no query leaves the machine).
//
//   startup_bench [starts per case = 9] [binary = <build>/srv-quorvel]
//
// Starts alternate between the cases so all see the same machine load; medians are printed.
// The secrets come from the environment, so no start writes them. The broker is the test one when
// QV_TEST_AMQP_HOST/PORT are set (make bench), else a refused port: producers retry in the
// background either way.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool Accepting(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

void WriteConfig(const fs::path& dir, int user_port, int admin_port) {
  std::string amqp = "amqp://guest:guest@" + Env("QV_TEST_AMQP_HOST", "127.0.0.1") + ":" +
                     Env("QV_TEST_AMQP_PORT", "1") + "/";
  std::ofstream f(dir / "config.yaml");
  f << "server:\n"
    << "  admin_http: {network: tcp, addr: \"127.0.0.1:" << admin_port << "\", timeout: 1s}\n"
    << "  user_http: {network: tcp, addr: \"127.0.0.1:" << user_port << "\", timeout: 1s}\n"
    << "dbConfig: {db_type: sqlite, db_name: " << (dir / "quorvel.db").string()
    << ", host: \"\", port: 0, user: \"\", password: \"\", ssl_mode: \"\", max_idle_conns: 4, max_open_conns: 16,"
    << " conn_max_lifetime: 3600, log_level: warn}\n"
    << "resource: {ip_parse_lib: " QV_SOURCE_DIR "/configs/qqwry.dat, ua_parse_lib: /usr/share/uap-core/regexes.yaml}\n"
    << "ats: {node_http_port: 9090, node_info_up_time: 120, node_heart_beat_up_time: 60, node_secret: \"\","
    << " log_report_host: \"\", mgr_ip: 127.0.0.1, mgr_domain: \"\"}\n"
    << "rabbitMQ:\n  url: " << amqp << "\n"
    << "  dns_producer: {exchange_name: bench.dns, exchange_type: fanout}\n"
    << "  node_producer: {exchange_name: bench.node, exchange_type: direct}\n"
    << "bigdata: {base_url: \"http://127.0.0.1:1\", timeout: 1}\n"
    << "system_switch: {iptables_white_list: false, enable_bill_task: false, bill_task_mode: debug}\n"
    << "cert: {obtain_timeout: 300s, self_cert_database: " << (dir / "ca/ca.db").string()
    << ", self_cert_ca: " << (dir / "ca").string() << "}\n"
    << "customer: {customer_url: \"\"}\n"
    << "dns: {lan_ip_proxiable: false, ns_resolver: \"127.0.0.1:1\"}\n"
    << "security: {data_dir: " << dir.string() << "}\n";
}

// A number field of /proc/<pid>/status ("Threads:", "VmRSS:" in kB); -1 when missing.
long StatusField(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  return -1;
}

// CPU time the process has run, in ms: less disturbed by a busy machine than the wall time. The
// live threads' run times (ns), or the whole process's ticks when more (threads that have ended).
double CpuMs(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(t.path() / "schedstat");
    double run = 0;
    if (f >> run) ns += run;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  double ticks_ms = 0;
  if (auto close = text.rfind(')'); close != std::string::npos) {
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::atol(field.c_str());
      if (i == 15) stime = std::atol(field.c_str());
    }
    ticks_ms = static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return std::max(ns / 1e6, ticks_ms);
}

// `n` live sites and the platform's name servers in the database a start left in `dir`.
bool AddSites(const fs::path& dir, int n) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir / "quorvel.db").c_str(), &db) != SQLITE_OK) return false;
  bool ok = sqlite3_exec(db,
                         "BEGIN; INSERT INTO t_system (f_id, f_key, f_value, f_created_at, f_updated_at) VALUES "
                         "(1, 'ns_srv', '{\"domain_names\":\"ns1.bench.test,ns2.bench.test\"}', 1, 1)",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO t_site (f_id, f_user_id, f_region_id, f_assigned_domain_id, "
                                "f_assigned_domain_cname, f_domain, f_version, f_created_at, f_updated_at) "
                                "VALUES (?, 1, 1, 1, ?, ?, 2, 1, 1)",
                                -1, &st, nullptr) == SQLITE_OK;
  for (int i = 0; ok && i < n; ++i) {
    const std::string cname = "c" + std::to_string(i) + ".cdn.bench.test", domain = "site" + std::to_string(i) + ".test";
    sqlite3_bind_int64(st, 1, 1000000 + i);
    sqlite3_bind_text(st, 2, cname.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, domain.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

struct Start {
  double ms = 0;
  double cpu_ms = 0;
  long idle_threads = -1;
  long idle_rss_kb = -1;
  long peak_rss_kb = -1;
};

// One start in `dir`; nothing when the service did not open both ports within 20 s. With `settle`,
// the threads and memory are read that long after the ports opened.
std::optional<Start> StartOnce(const std::string& binary, const fs::path& dir,
                               std::chrono::milliseconds settle = std::chrono::milliseconds(0)) {
  int user_port = FreePort(), admin_port = FreePort();
  while (admin_port == user_port) admin_port = FreePort();
  WriteConfig(dir, user_port, admin_port);
  std::string conf = (dir / "config.yaml").string();
  std::string log = (dir / "service.log").string();

  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::chdir(dir.c_str());
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execl(binary.c_str(), binary.c_str(), "-conf", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::optional<Start> out;
  bool user_up = false, admin_up = false;
  while (Clock::now() - t0 < std::chrono::seconds(20)) {
    user_up = user_up || Accepting(user_port);
    admin_up = admin_up || Accepting(admin_port);
    if (user_up && admin_up) {
      out = Start{std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), CpuMs(pid)};
      break;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (pid > 0) {
    if (out && settle.count() > 0) {
      // Background start-up work (broker connections, the name-server pass) gets under way first.
      std::this_thread::sleep_for(settle);
      out->idle_threads = StatusField(pid, "Threads:");
      out->idle_rss_kb = StatusField(pid, "VmRSS:");
      out->peak_rss_kb = StatusField(pid, "VmHWM:");
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  if (!out) {
    std::fprintf(stderr, "the service did not start; its log:\n");
    std::ifstream f(log);
    std::string line;
    while (std::getline(f, line)) std::fprintf(stderr, "  %s\n", line.c_str());
  }
  return out;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Print(const char* what, const std::vector<double>& ms, const std::vector<double>& cpu, double target) {
  std::printf("startup: %-30s median %6.1f ms  (min %6.1f, max %6.1f, %zu starts; target < %.0f ms); CPU until then %.1f ms "
              "(min %.1f, max %.1f; target < 300 ms)\n",
              what, Median(ms), *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
              ms.size(), target, Median(cpu), *std::min_element(cpu.begin(), cpu.end()),
              *std::max_element(cpu.begin(), cpu.end()));
}

double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string line;
  std::getline(f, line);
  return line;
}

// A database a start made, with `sites` sites added; the starts below run on copies of it.
bool Template(const std::string& binary, const fs::path& dir, int sites) {
  fs::create_directories(dir);
  return StartOnce(binary, dir) && AddSites(dir, sites);
}

std::optional<Start> StartOnCopy(const std::string& binary, const fs::path& from, const fs::path& dir,
                                 std::chrono::milliseconds settle) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(from / "quorvel.db", dir / "quorvel.db");
  fs::copy(from / "ca", dir / "ca", fs::copy_options::recursive);
  auto out = StartOnce(binary, dir, settle);
  fs::remove_all(dir);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::string binary = argc > 2 ? argv[2] : QV_BINARY_DIR "/srv-quorvel";
  if (::access(binary.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "no binary: %s\n", binary.c_str());
    return 1;
  }
  binary = fs::absolute(binary).string();
  ::setenv("QUORVEL_JWT_SECRET", "startup-bench-jwt-secret-0123456789abcdef", 1);
  ::setenv("QUORVEL_ADMIN_PASSWORD", "bench-password", 1);
  ::setenv("QUORVEL_DATA_KEY", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1);

  fs::path root = fs::temp_directory_path() / ("qv_startup_bench_" + std::to_string(::getpid()));
  const fs::path small = root / "sites_10k", large = root / "sites_100k";
  if (!Template(binary, small, 10000) || !Template(binary, large, 100000)) {
    std::fprintf(stderr, "could not prepare the databases with sites\n");
    fs::remove_all(root);
    return 1;
  }
  std::vector<double> first_ms, first_cpu, empty_ms, empty_cpu, existing_ms, existing_cpu;
  std::vector<double> sites_ms, sites_cpu, threads, rss, peak_large, rss_large;
  const std::string load_before = LoadAverage();
  // Rounds alternate the cases, so that all see the same machine load.
  for (int i = 0; i < runs; ++i) {
    fs::path dir = root / std::to_string(i);
    fs::create_directories(dir);
    // Any start that fails ends the benchmark (its log is printed).
    const Start first = StartOnce(binary, dir).value_or(Start{});
    const Start again = first.ms > 0 ? StartOnce(binary, dir).value_or(Start{}) : Start{};
    // The database goes, the authority made by the first start stays.
    for (const char* f : {"quorvel.db", "quorvel.db-wal", "quorvel.db-shm"}) fs::remove(dir / f);
    const Start empty = again.ms > 0 ? StartOnce(binary, dir).value_or(Start{}) : Start{};
    fs::remove_all(dir);
    using std::chrono::milliseconds;
    const Start on_small = empty.ms > 0 ? StartOnCopy(binary, small, dir, milliseconds(1500)).value_or(Start{}) : Start{};
    const Start on_large = on_small.ms > 0 ? StartOnCopy(binary, large, dir, milliseconds(3000)).value_or(Start{}) : Start{};
    if (on_large.ms <= 0) {
      fs::remove_all(root);
      return 1;
    }
    first_ms.push_back(first.ms);
    first_cpu.push_back(first.cpu_ms);
    empty_ms.push_back(empty.ms);
    empty_cpu.push_back(empty.cpu_ms);
    existing_ms.push_back(again.ms);
    existing_cpu.push_back(again.cpu_ms);
    sites_ms.push_back(on_small.ms);
    sites_cpu.push_back(on_small.cpu_ms);
    threads.push_back(static_cast<double>(on_small.idle_threads));
    rss.push_back(static_cast<double>(on_small.idle_rss_kb) / 1024);
    peak_large.push_back(static_cast<double>(on_large.peak_rss_kb) / 1024);
    rss_large.push_back(static_cast<double>(on_large.idle_rss_kb) / 1024);
  }
  fs::remove_all(root);
  std::printf("startup: load before %s; after %s (%u cores)\n", load_before.c_str(), LoadAverage().c_str(),
              std::thread::hardware_concurrency());
  Print("first start (CA created)", first_ms, first_cpu, 200);
  Print("empty database, CA present", empty_ms, empty_cpu, 200);
  Print("existing SQLite database", existing_ms, existing_cpu, 100);
  Print("existing database, 10,000 sites", sites_ms, sites_cpu, 100);
  std::printf("startup: idle on 10,000 sites (1.5 s after the ports opened): threads median %.0f (max %.0f), RSS median "
              "%.1f MB (max %.1f; target < 30 MB)\n",
              Median(threads), Max(threads), Median(rss), Max(rss));
  std::printf("startup: 100,000 sites, 3 s after the ports opened: peak RSS median %.1f MB (max %.1f; target < 80 MB), "
              "RSS then %.1f MB\n",
              Median(peak_large), Max(peak_large), Median(rss_large));
  return 0;
}
