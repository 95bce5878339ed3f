// The customer's site list (first page of 20, with the total) and one settings read (the cache
// group) over HTTP with a valid token, on a SQLite database of 10,000 sites: srv-quorvel (decode,
// token, account and ownership checks, database, envelope) against a minimal server of this file
// (Boost.Beast and the SQLite C API, same token check, same statements' worth of work) answering
// the same JSON, measured with wrk in the same run. Prints requests per second and CPU time per
// request of each side (the service process; the reference's threads in this process), the medians
// of alternating rounds, and the ratios, each read "higher is better" (service/reference for
// req/s, reference/service for CPU per request).
// Then, on a database where one more customer owns 50,000 sites: the p99 latency of the first
// customer's cache reads, alone and while four clients loop on the big customer's site list; and the
// service pinned to two CPUs (taskset) under that list load: its most worker threads and threads.
//
//   site_api_bench            (DURATION=seconds per run, default 5; ROUNDS=rounds per side,
//                              default 3; ONLY=list, cache or tail runs one part; needs wrk, curl
//                              and taskset)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include "internal/model/entity/site.h"
#include "internal/model/pobj/all.h"
#include "internal/model/pobj/site.h"
#include "internal/model/pobj/system.h"
#include "internal/model/pobj/user.h"
#include "internal/data/db/data.h"
#include "internal/data/db/migrate.h"
#include "pkg/token/token.h"

extern char** environ;

namespace {

using namespace qv;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;

constexpr int kSites = 10000;
constexpr int kCustomerSites = 200;
constexpr int64_t kCustomer = 900000001;
constexpr int64_t kBigCustomer = 900000002;
constexpr int kBigSites = 50000;
constexpr char kJwtKey[] = "site-api-bench-signing-key-01234";
constexpr char kPlatformNs[] = "ns1.example.com,ns2.example.com";

int FreePort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// ---------------------------------------------------------------------------------------------
// The database both servers read.

// kSites sites, kCustomerSites of them kCustomer's; with big, kBigSites more of kBigCustomer.
void BuildDatabase(const std::string& path, bool big = false) {
  auto d = data::Data::Open(data::DBConfig{.DbType = "sqlite", .DbName = path, .LogLevel = "silent",
                                           .MaxIdleConns = 1, .MaxOpenConns = 2});
  int64_t next_id = 1000;
  d->SetIdGenerator([&next_id] { return ++next_id; });
  data::Migrate(*d, pobj::MigrationOrder());
  d->ExecTx(Context::Background(), [&](const Context& tx) {
    auto db = d->DB(tx);
    pobj::System ns{.Key = "ns_srv", .Value = fmt::format(R"({{"domain_names":"{}","remark":""}})", kPlatformNs)};
    db.Insert(ns);
    pobj::User u;
    u.ID = kCustomer;
    u.Name = "bench";
    u.Password = "x";
    u.Role = 2;
    u.Status = 1;
    u.Email = "bench@example.com";
    db.Insert(u);
    if (big) {
      u.ID = kBigCustomer;
      u.Name = "bench-big";
      u.Email = "big@example.com";
      db.Insert(u);
    }
    auto add = [&](int64_t id, int64_t owner, const std::string& name, int64_t created) {
      pobj::Site s;
      s.ID = id;
      s.UserID = owner;
      s.RegionID = 1;
      s.AssignedDomainID = 1;
      s.AssignedDomainCname = fmt::format("{}.cdn.test", name);
      s.Domain = name + ".com";
      s.Version = 2;
      s.CreatedAt = created;
      s.UpdatedAt = s.CreatedAt;
      entity::FillDefaultSettings(s);
      db.Insert(s);
    };
    const int stride = kSites / kCustomerSites;
    for (int i = 0; i < kSites; ++i)
      add(5000000 + i, i % stride == 0 ? kCustomer : 10000 + i % 5000, fmt::format("site{}", i), 1700000000 + i);
    for (int i = 0; big && i < kBigSites; ++i) add(7000000 + i, kBigCustomer, fmt::format("big{}", i), 1600000000 + i);
  });
}

// ---------------------------------------------------------------------------------------------
// The reference server: a thread and a SQLite connection per client connection, the handlers inline.

struct Statements {
  sqlite3* db = nullptr;
  sqlite3_stmt* count = nullptr;
  sqlite3_stmt* page = nullptr;
  sqlite3_stmt* site = nullptr;
  explicit Statements(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 1000);
    // The conditions as the service's store writes them ("+" keeps the planner off the deletion index).
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM t_site WHERE ((f_user_id = ?) AND (+f_deleted_at = 0))", -1, &count,
                       nullptr);
    sqlite3_prepare_v2(db,
                       "SELECT f_id, f_domain, f_user_id, f_region_id, f_is_down, f_created_at, f_updated_at FROM t_site "
                       "WHERE ((f_user_id = ?) AND (+f_deleted_at = 0)) ORDER BY f_created_at desc LIMIT ? OFFSET ?",
                       -1, &page, nullptr);
    sqlite3_prepare_v2(db, "SELECT f_user_id, f_cache FROM t_site WHERE ((f_id = ?) AND (+f_deleted_at = 0))", -1,
                       &site, nullptr);
  }
  ~Statements() {
    sqlite3_finalize(count);
    sqlite3_finalize(page);
    sqlite3_finalize(site);
    sqlite3_close(db);
  }
};

std::string Error(int code, const char* msg) { return fmt::format(R"({{"code":{},"msg":"{}","data":null}})", code, msg); }

// The caller's id from "Bearer <token>" of a customer; 0 when refused.
int64_t Customer(std::string_view auth) {
  if (!auth.starts_with("Bearer ")) return 0;
  bool ok = false;
  auto parts = token::CheckToken(auth.substr(7), &ok, SystemClock());
  if (!ok || parts.size() < 2 || parts[0] != "2") return 0;
  return std::strtoll(parts[1].c_str(), nullptr, 10);
}

std::string Query(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  auto rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    auto pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

std::string ListReply(Statements& s, int64_t owner, int64_t limit) {
  sqlite3_reset(s.count);
  sqlite3_bind_int64(s.count, 1, owner);
  int64_t total = sqlite3_step(s.count) == SQLITE_ROW ? sqlite3_column_int64(s.count, 0) : 0;
  std::string out = R"({"code":6200,"msg":"success","data":{"list":[)";
  sqlite3_reset(s.page);
  sqlite3_bind_int64(s.page, 1, owner);
  sqlite3_bind_int64(s.page, 2, limit == 0 ? -1 : limit);
  sqlite3_bind_int64(s.page, 3, 0);
  json::array platform;
  for (std::string_view ns = kPlatformNs; !ns.empty();) {
    auto comma = ns.find(',');
    platform.emplace_back(ns.substr(0, comma));
    if (comma == std::string_view::npos) break;
    ns.remove_prefix(comma + 1);
  }
  const std::string replace = json::serialize(platform);
  bool first = true;
  while (sqlite3_step(s.page) == SQLITE_ROW) {
    const int64_t id = sqlite3_column_int64(s.page, 0);
    const auto* domain = reinterpret_cast<const char*>(sqlite3_column_text(s.page, 1));
    if (!first) out += ',';
    first = false;
    out += fmt::format(
        R"({{"id":"{}","domain":{},"name_server":{{"id":"{}","ns_status":-1,"ns_record":null,"replace_ns_record":{}}},)"
        R"("created_at":{},"updated_at":{},"region_id":"{}","is_down":{}}})",
        id, json::serialize(json::string(domain ? domain : "")), id, replace, sqlite3_column_int64(s.page, 5),
        sqlite3_column_int64(s.page, 6), sqlite3_column_int64(s.page, 3), sqlite3_column_int64(s.page, 4));
  }
  out += fmt::format(R"(],"total":{}}}}})", total);
  return out;
}

std::string CacheReply(Statements& s, int64_t owner, const std::string& id_text) {
  char* end = nullptr;
  const int64_t id = std::strtoll(id_text.c_str(), &end, 10);
  if (id_text.empty() || *end != '\0' || id == 0) return Error(6400, "站点ID不能为空");
  sqlite3_reset(s.site);
  sqlite3_bind_int64(s.site, 1, id);
  if (sqlite3_step(s.site) != SQLITE_ROW) return Error(6400, "站点不存在");
  if (sqlite3_column_int64(s.site, 0) != owner) return Error(6400, "操作权限不足");
  const auto* doc = reinterpret_cast<const char*>(sqlite3_column_text(s.site, 1));
  boost::system::error_code ec;
  auto v = json::parse(doc ? doc : "", ec);
  if (ec || !v.is_object()) return Error(6500, "数据处理失败,错误代码259");
  const auto& o = v.as_object();
  auto num = [&](const char* k) -> int64_t {
    auto* p = o.if_contains(k);
    return p && p->is_int64() ? p->as_int64() : 0;
  };
  std::string doc_id;
  if (auto* p = o.if_contains("id")) doc_id = p->is_string() ? std::string(p->as_string()) : json::serialize(*p);
  return fmt::format(
      R"({{"code":6200,"msg":"success","data":{{"id":"{}","always_online":{},"cache_in_minutes":{},"cache_level":{},)"
      R"("enable_develop_mode":{},"follow_head":{},"follow_origin":{}}}}})",
      doc_id, num("always_online"), num("cache_in_minutes"), num("cache_level"), num("enable_develop_mode"),
      num("follow_head"), num("follow_origin"));
}

class Reference {
 public:
  explicit Reference(std::string db_path) : db_path_(std::move(db_path)), acceptor_(io_) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    Accept();
    accept_thread_ = std::thread([this] { io_.run(); });
  }
  // Ends every connection and joins its thread.
  ~Reference() {
    io_.stop();
    accept_thread_.join();
    std::lock_guard l(mu_);
    for (auto& c : conns_) ::shutdown(c.socket->native_handle(), SHUT_RDWR);
    for (auto& c : conns_) c.thread.join();
  }
  int Port() const { return acceptor_.local_endpoint().port(); }

 private:
  void Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket sock) {
      if (!ec) {
        auto s = std::make_shared<tcp::socket>(std::move(sock));
        std::lock_guard l(mu_);
        conns_.push_back({s, std::thread([this, s] { Serve(*s); })});
      }
      Accept();
    });
  }
  // wrk keeps its 64 connections open: blocking reads and writes on the connection's thread.
  void Serve(tcp::socket& sock) {
    auto st = std::make_unique<Statements>(db_path_);
    beast::flat_buffer buf;
    for (;;) {
      http::request<http::string_body> req;
      beast::error_code ec;
      http::read(sock, buf, req, ec);
      if (ec) return;
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, "application/json");
      res.keep_alive(req.keep_alive());
      std::string_view target(req.target().data(), req.target().size());
      const int64_t owner = Customer(std::string_view(req[http::field::authorization]));
      if (owner == 0) {
        res.body() = Error(6401, "JWT token is missing");
      } else if (target.starts_with("/api/v1/site/query")) {
        res.body() = ListReply(*st, owner, std::strtoll(Query(target, "limit").c_str(), nullptr, 10));
      } else if (target.starts_with("/api/v1/site/cache_config")) {
        res.body() = CacheReply(*st, owner, Query(target, "id"));
      } else {
        res.result(http::status::not_found);
      }
      res.prepare_payload();
      http::write(sock, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  std::string db_path_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread accept_thread_;
  struct Conn {
    std::shared_ptr<tcp::socket> socket;
    std::thread thread;
  };
  std::mutex mu_;
  std::vector<Conn> conns_;
};

// ---------------------------------------------------------------------------------------------
// The service

std::string Run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

// pin: CPUs for taskset ("0,1"), empty for none.
pid_t StartService(const fs::path& dir, int user_port, int admin_port, const std::string& db_path,
                   const std::string& pin = "") {
  fs::create_directories(dir / "configs");
  std::ofstream(dir / "configs" / "config.yaml") << fmt::format(R"(server:
  admin_http: {{network: tcp, addr: "127.0.0.1:{}", timeout: 1s}}
  user_http: {{network: tcp, addr: "127.0.0.1:{}", timeout: 1s}}
dbConfig: {{host: "", user: "", password: "", port: 0, db_name: "{}", max_idle_conns: 16, max_open_conns: 16, conn_max_lifetime: 300, ssl_mode: disable, db_type: sqlite, log_level: error}}
resource: {{ip_parse_lib: "{}/configs/qqwry.dat", ua_parse_lib: /usr/share/uap-core/regexes.yaml, version_save_path: ./share/version}}
ats: {{node_http_port: 9090, node_info_up_time: 60, node_heart_beat_up_time: 30, node_secret: bench, log_report_host: "127.0.0.1:1", mgr_ip: 127.0.0.1, mgr_domain: ""}}
rabbitMQ:
  url: amqp://guest:guest@127.0.0.1:1/
  dns_producer: {{exchange_name: dns, exchange_type: fanout}}
  node_producer: {{exchange_name: node, exchange_type: direct}}
bigdata: {{base_url: "http://127.0.0.1:1/", timeout: 1}}
system_switch: {{iptables_white_list: false, enable_bill_task: false, bill_task_mode: debug}}
cert: {{obtain_timeout: 90s, self_cert_database: ./data/ca.db, self_cert_ca: ./data/ca}}
customer: {{customer_url: ""}}
dns: {{lan_ip_proxiable: false, ns_resolver: "127.0.0.1:1"}}
security: {{data_dir: ./data}}
)",
                                                                admin_port, user_port, db_path, QV_SOURCE_DIR);
  const std::string bin = std::string(QV_BINARY_DIR) + "/srv-quorvel";
  const std::string out = (dir / "svc.log").string();
  std::vector<std::string> env_kept;
  for (char** e = environ; *e; ++e) env_kept.emplace_back(*e);
  env_kept.push_back(std::string("QUORVEL_JWT_SECRET=") + kJwtKey);
  env_kept.push_back("QUORVEL_ADMIN_PASSWORD=Bench-Admin-1");
  env_kept.push_back("QUORVEL_DATA_KEY=" + std::string(64, 'b'));
  std::vector<char*> envp;
  for (auto& e : env_kept) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> args;
  if (!pin.empty()) args = {"taskset", "-c", pin};
  for (std::string a : {bin, std::string("-conf"), std::string("configs/config.yaml")}) args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// CPU time (user + system) a process has used, its ended threads included, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream f(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  // Fields from the third on: state is 3, utime 14, stime 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Sample {
  double rps = 0;
  double cpu_us = 0;  // per request
};

// One wrk run against url; CPU is read from `pid` (the server's process) around it.
Sample Wrk(const std::string& url, const std::string& auth, int seconds, pid_t pid) {
  const double cpu0 = CpuSeconds(pid);
  auto out = Run(fmt::format("wrk -t4 -c64 -d{}s -H 'Authorization: {}' '{}' 2>&1", seconds, auth, url));
  const double cpu = CpuSeconds(pid) - cpu0;
  if (out.find("Non-2xx") != std::string::npos) std::cerr << "warning: non-2xx answers from " << url << "\n";
  Sample s;
  auto at = out.find("Requests/sec:");
  if (at != std::string::npos) s.rps = std::atof(out.c_str() + at + 13);
  auto in = out.find(" requests in ");
  if (in != std::string::npos) {
    auto start = out.rfind('\n', in);
    const double requests = std::atof(out.c_str() + (start == std::string::npos ? 0 : start + 1));
    if (requests > 0) s.cpu_us = cpu / requests * 1e6;
  }
  return s;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string Get(const std::string& url, const std::string& auth) {
  return Run(fmt::format("curl -s -H 'Authorization: {}' '{}'", auth, url));
}

std::string Bearer(int64_t user) {
  const int64_t exp = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                          .count() + 3600;
  return "Bearer " + token::Signer(kJwtKey).GenToken(fmt::format("2@{}", user), exp * 1000);
}

bool WaitUp(const std::string& base, const std::string& auth) {
  for (int i = 0; i < 300; ++i) {
    if (Get(base + "/api/v1/site/query?limit=1", auth).find("\"code\":6200") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// p99 latency in ms and req/s of one wrk run with `conns` connections.
std::pair<double, double> WrkP99(const std::string& url, const std::string& auth, int seconds, int conns) {
  auto out = Run(fmt::format("wrk -t2 -c{} -d{}s --latency -H 'Authorization: {}' '{}' 2>&1", conns, seconds, auth, url));
  double p99 = 0, rps = 0;
  if (auto at = out.find(" 99%"); at != std::string::npos) {
    char* end = nullptr;
    p99 = std::strtod(out.c_str() + at + 4, &end);
    std::string_view unit(end, 2);
    p99 *= unit.starts_with("us") ? 1e-3 : unit.starts_with("ms") ? 1 : unit.starts_with("s") ? 1e3 : 60e3;
  }
  if (auto at = out.find("Requests/sec:"); at != std::string::npos) rps = std::atof(out.c_str() + at + 13);
  return {p99, rps};
}

// Threads of a process, and of them the worker pools' ("qv-worker").
std::pair<int, int> Threads(pid_t pid) {
  int all = 0, workers = 0;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    ++all;
    std::ifstream f(t.path() / "comm");
    std::string name;
    std::getline(f, name);
    workers += name == "qv-worker";
  }
  return {all, workers};
}

// Tail latency beside a long list, and the threads of the service pinned to two CPUs.
int TailPart(const fs::path& dir, int seconds) {
  const std::string db_path = (dir / "data" / "big.db").string();
  BuildDatabase(db_path, true);
  const std::string auth = Bearer(kCustomer), big_auth = Bearer(kBigCustomer);
  const std::string cache_path = "/api/v1/site/cache_config?id=" + std::to_string(5000000 + (kSites / kCustomerSites) * 7);
  const std::string big_list = "/api/v1/site/query?limit=20";
  std::cout << fmt::format("one more customer with {} sites; load {}\n", kBigSites, LoadAverage());
  for (const std::string pin : {"", "0,1"}) {
    const fs::path sub = dir / (pin.empty() ? "tail" : "pinned");
    fs::create_directories(sub / "data");
    const int user_port = FreePort(), admin_port = FreePort();
    const pid_t svc = StartService(sub, user_port, admin_port, db_path, pin);
    const std::string base = fmt::format("http://127.0.0.1:{}", user_port);
    if (svc <= 0 || !WaitUp(base, auth)) {
      std::cerr << "site_api_bench: the service did not answer\n";
      if (svc > 0) ::kill(svc, SIGTERM), ::waitpid(svc, nullptr, 0);
      return 1;
    }
    Get(base + big_list, big_auth);
    std::atomic<bool> looping{true};
    auto t0 = std::chrono::steady_clock::now();
    double list_rps = 0;
    // Four clients, each looping on the big list.
    std::thread lists([&] {
      auto out = Run(fmt::format("wrk -t4 -c4 -d{}s -H 'Authorization: {}' '{}' 2>&1", seconds + 2, big_auth, base + big_list));
      if (auto at = out.find("Requests/sec:"); at != std::string::npos) list_rps = std::atof(out.c_str() + at + 13);
      looping = false;
    });
    if (pin.empty()) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      auto [busy_p99, busy_rps] = WrkP99(base + cache_path, auth, seconds, 16);
      lists.join();
      auto [idle_p99, idle_rps] = WrkP99(base + cache_path, auth, seconds, 16);
      std::cout << fmt::format("cache reads of another customer, 16 connections: p99 {:.2f} ms ({:.0f} req/s) while 4 "
                               "clients loop on the 50,000-site list ({:.0f} lists/s); alone p99 {:.2f} ms ({:.0f} req/s)\n",
                               busy_p99, busy_rps, list_rps, idle_p99, idle_rps);
      std::cout << "  target: p99 within twice the pool's (19-20 ms measured before reads ran on the I/O threads): <= 40 ms\n";
    } else {
      int most = 0, most_workers = 0;
      while (looping) {
        auto [all, workers] = Threads(svc);
        most = std::max(most, all);
        most_workers = std::max(most_workers, workers);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      lists.join();
      const auto idle = Threads(svc);
      std::cout << fmt::format("pinned to CPUs {} (taskset), 4 clients on the 50,000-site list ({:.0f} lists/s, {:.0f} s): "
                               "at most {} worker threads, {} threads in all ({} without workers after the load)\n",
                               pin, list_rps,
                               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                               most_workers, most, idle.first - idle.second);
      std::cout << "  target: at most 2 x 2 workers\n";
    }
    ::kill(svc, SIGTERM);
    ::waitpid(svc, nullptr, 0);
  }
  return 0;
}

}  // namespace

int main() {
  if (Run("command -v wrk").empty() || Run("command -v curl").empty()) {
    std::cerr << "site_api_bench: needs wrk and curl\n";
    return 1;
  }
  const int seconds = std::getenv("DURATION") ? std::atoi(std::getenv("DURATION")) : 5;
  const int rounds = std::max(3, std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 3);
  const fs::path dir = fs::temp_directory_path() / fmt::format("qv_site_api_bench_{}", ::getpid());
  fs::create_directories(dir / "data");
  const std::string db_path = (dir / "data" / "sites.db").string();
  BuildDatabase(db_path);

  const int user_port = FreePort(), admin_port = FreePort();
  const char* only = std::getenv("ONLY");
  if (only && std::string_view(only) == "tail") {
    int rc = TailPart(dir, seconds);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
  }
  const pid_t svc = StartService(dir, user_port, admin_port, db_path);
  if (svc <= 0) {
    std::cerr << "site_api_bench: cannot start srv-quorvel\n";
    return 1;
  }
  token::SetSigningKey(kJwtKey);
  const std::string auth =
      "Bearer " + token::Signer(kJwtKey).GenToken(fmt::format("2@{}", kCustomer),
                                                  (std::chrono::duration_cast<std::chrono::seconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count() +
                                                   3600) *
                                                      1000);
  const std::string svc_base = fmt::format("http://127.0.0.1:{}", user_port);
  bool up = false;
  for (int i = 0; i < 300 && !up; ++i) {
    up = Get(svc_base + "/api/v1/site/query?limit=1", auth).find("\"code\":6200") != std::string::npos;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int rc = 0;
  if (!up) {
    std::cerr << "site_api_bench: the service did not answer:\n" << Run("tail -20 " + (dir / "svc.log").string());
    rc = 1;
  } else {
    Reference ref(db_path);
    const std::string ref_base = fmt::format("http://127.0.0.1:{}", ref.Port());
    const std::string site_id = std::to_string(5000000 + (kSites / kCustomerSites) * 7);
    const struct {
      const char* name;
      std::string path;
    } targets[] = {{"customer site list (20 of 200)", "/api/v1/site/query?limit=20"},
                   {"cache settings read", "/api/v1/site/cache_config?id=" + site_id}};
    std::cout << fmt::format("{} sites, the customer owns {}; wrk 4 threads, 64 connections, {} s; medians of {} "
                             "alternating rounds per side; load {}\n",
                             kSites, kCustomerSites, seconds, rounds, LoadAverage());
    std::cout << fmt::format("{:<32} {:>10} {:>10} {:>7} {:>12} {:>12} {:>9}\n", "target", "svc req/s", "ref req/s",
                             "ratio", "svc CPU/req", "ref CPU/req", "CPU ratio");
    const struct {
      double rps;
      double cpu;
    } goals[] = {{0.8, 0}, {0.7, 1 / 1.5}};
    int index = 0;
    for (const auto& t : targets) {
      const auto& goal = goals[index++];
      if (only && std::string_view(t.name).find(only) == std::string_view::npos) continue;
      const std::string a = Get(svc_base + t.path, auth), b = Get(ref_base + t.path, auth);
      if (a != b) std::cerr << "warning: the answers differ for " << t.path << "\n  service:   " << a.substr(0, 300)
                            << "\n  reference: " << b.substr(0, 300) << "\n";
      Wrk(svc_base + t.path, auth, 1, svc);  // warm-up
      Wrk(ref_base + t.path, auth, 1, ::getpid());
      std::vector<double> s_rps, r_rps, s_cpu, r_cpu;
      for (int round = 0; round < rounds; ++round) {
        // Alternate which side goes first, so that neither always meets the same moment.
        for (int side = 0; side < 2; ++side) {
          const bool service = (side == 0) == (round % 2 == 0);
          Sample x = service ? Wrk(svc_base + t.path, auth, seconds, svc) : Wrk(ref_base + t.path, auth, seconds, ::getpid());
          (service ? s_rps : r_rps).push_back(x.rps);
          (service ? s_cpu : r_cpu).push_back(x.cpu_us);
        }
      }
      const double sr = Median(s_rps), rr = Median(r_rps), sc = Median(s_cpu), rc = Median(r_cpu);
      std::cout << fmt::format("{:<32} {:>10.0f} {:>10.0f} {:>7.2f} {:>9.1f} us {:>9.1f} us {:>9.2f}\n", t.name, sr, rr,
                               rr > 0 ? sr / rr : 0.0, sc, rc, sc > 0 ? rc / sc : 0.0);
      std::cout << fmt::format("  target: ratio >= {:.2f}{}\n", goal.rps,
                               goal.cpu > 0 ? fmt::format(", CPU ratio >= {:.2f} (CPU per request <= 1.5x the reference)", goal.cpu)
                                            : std::string());
    }
    std::cout << fmt::format("ratios: higher is better; load at the end {}\n", LoadAverage());
  }
  ::kill(svc, SIGTERM);
  int status = 0;
  ::waitpid(svc, &status, 0);
  if (rc == 0 && !only) rc = TailPart(dir, seconds);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
