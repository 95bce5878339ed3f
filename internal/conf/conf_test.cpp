#include "internal/conf/conf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/conf/runtime.h"
#include "internal/constant/errors.h"
#include "pkg/errors/refusal.h"
#include "pkg/log/log.h"

namespace qv::conf {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Every required section, snake_case keys.
const char* kSnake = R"(
server:
  admin_http: {network: tcp, addr: "127.0.0.1:8001", static_path: ./dist/admin, timeout: 2s}
  user_http: {addr: ":8000", timeout: 0.5s}
dbConfig:
  host: db.local
  user: app
  password: pw
  port: 5432
  db_name: quorvel
  max_idle_conns: 4
  max_open_conns: 16
  conn_max_lifetime: 300
  ssl_mode: disable
  db_type: postgres
  log_level: info
resource: {ip_parse_lib: configs/qqwry.dat, ua_parse_lib: /usr/share/uap-core/regexes.yaml, version_save_path: v}
ats:
  node_http_port: 9090
  node_info_up_time: 60
  node_heart_beat_up_time: 30
  node_secret: s3
  log_report_host: logs.local:80
  mgr_ip: 10.0.0.1
  mgr_domain: mgr.example.test
rabbitMQ:
  url: amqp://guest:guest@127.0.0.1:5672/
  dns_producer: {exchange_name: dns, exchange_type: fanout}
  node_producer: {exchange_name: node, exchange_type: direct}
bigdata: {base_url: "http://bd/", timeout: 5}
system_switch: {iptables_white_list: true, enable_bill_task: true, bill_task_mode: release}
cert: {obtain_timeout: 90s, self_cert_database: ./data/ca.db, self_cert_ca: ./data/ca}
customer: {customer_url: "https://help.example.test"}
dns: {lan_ip_proxiable: true}
)";

// The same configuration written with lower-camel keys.
const char* kCamel = R"(
server:
  adminHttp: {network: tcp, addr: "127.0.0.1:8001", staticPath: ./dist/admin, timeout: 2s}
  userHttp: {addr: ":8000", timeout: 0.5s}
dbConfig:
  host: db.local
  user: app
  password: pw
  port: 5432
  dbName: quorvel
  maxIdleConns: 4
  maxOpenConns: 16
  connMaxLifetime: 300
  sslMode: disable
  dbType: postgres
  logLevel: info
resource: {ipParseLib: configs/qqwry.dat, uaParseLib: /usr/share/uap-core/regexes.yaml, versionSavePath: v}
ats:
  nodeHttpPort: 9090
  nodeInfoUpTime: 60
  nodeHeartBeatUpTime: 30
  nodeSecret: s3
  logReportHost: logs.local:80
  mgrIp: 10.0.0.1
  mgrDomain: mgr.example.test
rabbitMQ:
  url: amqp://guest:guest@127.0.0.1:5672/
  dnsProducer: {exchangeName: dns, exchangeType: fanout}
  nodeProducer: {exchangeName: node, exchangeType: direct}
bigdata: {baseUrl: "http://bd/", timeout: 5}
systemSwitch: {iptablesWhiteList: true, enableBillTask: true, billTaskMode: release}
cert: {obtainTimeout: 90s, selfCertDatabase: ./data/ca.db, selfCertCa: ./data/ca}
customer: {customerUrl: "https://help.example.test"}
dns: {lanIpProxiable: true}
)";

// Smallest configuration that passes the required-section check.
const char* kMinimal = R"(
server: {admin_http: {}, user_http: {}}
dbConfig: {db_type: sqlite}
resource: {}
ats: {}
rabbitMQ: {dns_producer: {}, node_producer: {}}
system_switch: {}
cert: {self_cert_database: ca.db, self_cert_ca: ca}
)";

std::string Replace(std::string y, const std::string& from, const std::string& to) {
  auto at = y.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) y.replace(at, from.size(), to);
  return y;
}
const std::string kServerLine = "server: {admin_http: {}, user_http: {}}";

std::string Dump(const Bootstrap& b) {
  auto d = [](const Duration& x) { return x ? std::to_string(x->count()) : std::string("unset"); };
  auto l = [](const Server_HTTP& h, const std::function<std::string(const Duration&)>& dd) {
    return fmt::format("{}|{}|{}|{}", h.network, h.addr, h.static_path, dd(h.timeout));
  };
  const auto& db = b.dbConfig;
  return fmt::format(
      "{} {} {}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{} {}|{}|{} {}|{}|{}|{}|{}|{}|{} {}|{}|{}|{}|{} {}|{} {}|{}|{} {}|{}|{} {} {} "
      "{}",
      l(b.server.admin_http, d), l(b.server.user_http, d), db.host, db.user, db.password, db.port, db.db_name,
      db.max_idle_conns, db.max_open_conns, db.conn_max_lifetime, db.ssl_mode, db.db_type, db.log_level,
      b.resource.ip_parse_lib, b.resource.ua_parse_lib, b.resource.version_save_path, b.ats.node_http_port,
      b.ats.node_info_up_time, b.ats.node_heart_beat_up_time, b.ats.node_secret, b.ats.log_report_host, b.ats.mgr_ip,
      b.ats.mgr_domain, b.rabbitMQ.url, b.rabbitMQ.dns_producer.exchange_name, b.rabbitMQ.dns_producer.exchange_type,
      b.rabbitMQ.node_producer.exchange_name, b.rabbitMQ.node_producer.exchange_type, b.bigdata.base_url,
      b.bigdata.timeout, b.system_switch.iptables_white_list, b.system_switch.enable_bill_task,
      b.system_switch.bill_task_mode, d(b.cert.obtain_timeout), b.cert.self_cert_database, b.cert.self_cert_ca,
      b.customer.customer_url, b.dns.lan_ip_proxiable, fmt::join(b.server.trusted_proxies, ","));
}

TEST(ConfLoad, SnakeAndCamelKeysGiveTheSameRecords) {
  Bootstrap snake = LoadFromString(kSnake);
  Bootstrap camel = LoadFromString(kCamel);
  EXPECT_EQ(Dump(snake), Dump(camel));
  // Spot checks that the values landed where they belong.
  EXPECT_EQ(snake.dbConfig.port, 5432);
  EXPECT_EQ(snake.dbConfig.conn_max_lifetime, 300);
  EXPECT_EQ(snake.ats.mgr_domain, "mgr.example.test");
  EXPECT_EQ(snake.rabbitMQ.node_producer.exchange_type, "direct");
  EXPECT_TRUE(snake.system_switch.iptables_white_list);
  EXPECT_EQ(snake.cert.obtain_timeout, std::chrono::seconds(90));
  EXPECT_EQ(snake.server.user_http.timeout, std::chrono::milliseconds(500));
  EXPECT_EQ(snake.server.trusted_proxies, (std::vector<std::string>{"127.0.0.1", "::1"}));
}

TEST(ConfLoad, ListenerDefaultsAndTimeouts) {
  struct Case {
    const char* timeout_yaml;  // the admin_http mapping
    std::optional<std::chrono::nanoseconds> want;
  };
  const std::vector<Case> cases = {
      {"{}", std::chrono::seconds(1)},
      {"{timeout: 0s}", std::nullopt},
      {"{timeout: 0.000s}", std::nullopt},
      {"{timeout: 3s}", std::chrono::seconds(3)},
      {"{timeout: 0.25s}", std::chrono::milliseconds(250)},
      {"{timeout: \"1.000000001s\"}", std::chrono::nanoseconds(1000000001)},
      {"{timeout: -1s}", std::nullopt},
      {"{timeout: ~}", std::chrono::seconds(1)},
  };
  for (const auto& c : cases) {
    std::string y = kMinimal;
    y.replace(y.find("admin_http: {}"), 14, std::string("admin_http: ") + c.timeout_yaml);
    Bootstrap b = LoadFromString(y);
    EXPECT_EQ(b.server.admin_http.RequestTimeout(), c.want) << c.timeout_yaml;
  }
  Bootstrap b = LoadFromString(kMinimal);
  EXPECT_EQ(b.server.admin_http.Network(), "tcp");
  EXPECT_EQ(b.server.user_http.Addr(), ":0");
}

// Each case appends or rewrites a value of the minimal file; `err` empty means the load succeeds.
TEST(ConfLoad, ValueTypesAreStrict) {
  struct Case {
    std::string yaml;
    std::string err;
  };
  auto with = [](const std::string& section_line) {
    std::string y = kMinimal;
    return y + section_line;
  };
  const std::vector<Case> cases = {
      {with("bigdata: {timeout: 5}"), ""},
      {with("bigdata: {timeout: \"5\"}"), "bigdata.timeout"},       // quoted text where a number is declared
      {with("bigdata: {timeout: 5.5}"), "bigdata.timeout"},
      {with("bigdata: {timeout: 99999999999999999999}"), "out of range"},
      {with("bigdata: {base_url: 123}"), "bigdata.base_url"},       // a number where text is declared
      {with("bigdata: {base_url: true}"), "bigdata.base_url"},
      {with("bigdata: {base_url: \"123\"}"), ""},
      {with("bigdata: {base_url: [a]}"), "bigdata.base_url"},
      {with("dns: {lan_ip_proxiable: yes}"), "dns.lan_ip_proxiable"},
      {with("dns: {lan_ip_proxiable: \"true\"}"), "dns.lan_ip_proxiable"},
      {with("dns: {lan_ip_proxiable: True}"), ""},
      {with("dns: {lan_ip_proxiable: 1}"), "dns.lan_ip_proxiable"},
      {with("dns: notamap"), "dns"},
      {with("customer: {customer_url: ~}"), ""},
      {Replace(kMinimal, kServerLine, "server: {admin_http: {timeout: 1}, user_http: {}}"), "server.admin_http.timeout"},
      {Replace(kMinimal, kServerLine, "server: {admin_http: {timeout: 1m}, user_http: {}}"), "duration"},
      {Replace(kMinimal, kServerLine, "server: {admin_http: {timeout: s}, user_http: {}}"), "duration"},
      {Replace(kMinimal, kServerLine, "server: {admin_http: {}, user_http: {}, trusted_proxies: [10.0.0.1, 5]}"),
       "trusted_proxies[1]"},
      {with("ats: {node_http_port: 2147483648}"), "duplicate key"},  // "ats" twice in one file
  };
  for (const auto& c : cases) {
    if (c.err.empty()) {
      EXPECT_NO_THROW(LoadFromString(c.yaml)) << c.yaml;
    } else {
      try {
        LoadFromString(c.yaml);
        ADD_FAILURE() << "expected a failure: " << c.yaml;
      } catch (const LoadError& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.err)) << c.yaml;
      }
    }
  }
}

TEST(ConfLoad, Int32RangeAndTrustedProxies) {
  std::string y = std::string(kMinimal);
  y.replace(y.find("dbConfig: {db_type: sqlite}"), 27, "dbConfig: {db_type: sqlite, port: 2147483648}");
  EXPECT_THROW(LoadFromString(y), LoadError);
  y = kMinimal;
  y.replace(y.find("server: {admin_http: {}, user_http: {}}"), 39,
            "server: {admin_http: {}, user_http: {}, trustedProxies: [10.0.0.1]}");
  EXPECT_EQ(LoadFromString(y).server.trusted_proxies, std::vector<std::string>{"10.0.0.1"});
  y = kMinimal;
  y.replace(y.find("server: {admin_http: {}, user_http: {}}"), 39,
            "server: {admin_http: {}, user_http: {}, trusted_proxies: []}");
  EXPECT_TRUE(LoadFromString(y).server.trusted_proxies.empty());
}

TEST(ConfLoad, TestingClockOffsetOnlyWhenEnabled) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    std::string section;
    std::chrono::nanoseconds want;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"", seconds(0), ""},
      {"testing: {enable: true, clock_offset: 3600}", seconds(3600), ""},
      {"testing: {enable: true, clockOffset: 1.5s}", milliseconds(1500), ""},
      {"testing: {enable: true, clock_offset: -86400s}", seconds(-86400), ""},
      {"testing: {enable: true, clock_offset: -7}", seconds(-7), ""},
      {"testing: {clock_offset: 3600}", seconds(0), ""},  // not enabled: no effect
      {"testing: {enable: false, clock_offset: 3600s}", seconds(0), ""},
      {"testing: {enable: true, clock_offset: 1h}", {}, "testing.clock_offset"},
      {"testing: {enable: true, clock_offset: \"3600\"}", {}, "testing.clock_offset"},
      {"testing: {enable: true, clock_offset: 99999999999999}", {}, "out of range"},
      {"testing: {enable: yes}", {}, "testing.enable"},
  };
  for (const auto& c : cases) {
    const std::string y = std::string(kMinimal) + c.section + "\n";
    if (!c.err.empty()) {
      try {
        LoadFromString(y);
        ADD_FAILURE() << c.section;
      } catch (const LoadError& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.err)) << c.section;
      }
      continue;
    }
    EXPECT_EQ(LoadFromString(y).testing.ClockOffset(), c.want) << c.section;
  }
}

TEST(ConfLoad, UnknownKeysAndSectionsAreIgnored) {
  std::string y = std::string(kMinimal) + "unknown_section: {a: 1}\nlogging: [1, 2]\n";
  y.replace(y.find("resource: {}"), 12, "resource: {ip_parse_lib: x, colour: blue, nested: {deep: 1}}");
  Bootstrap b = LoadFromString(y);
  EXPECT_EQ(b.resource.ip_parse_lib, "x");
}

TEST(ConfLoad, DuplicateKeysFail) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(kMinimal) + "customer: {customer_url: a, customer_url: b}\n", "customer.customer_url"},
      {std::string(kMinimal) + "customer: {customer_url: a, customerUrl: b}\n", "customer.customer_url"},
      {std::string(kMinimal) + "customer: {}\ncustomer: {}\n", "\"customer\""},
  };
  for (const auto& [y, want] : cases) {
    try {
      LoadFromString(y);
      ADD_FAILURE() << y;
    } catch (const LoadError& e) {
      EXPECT_THAT(e.what(), HasSubstr("duplicate key"));
      EXPECT_THAT(e.what(), HasSubstr(want));
    }
  }
}

TEST(ConfLoad, RequiredSections) {
  struct Case {
    std::string from, to, missing;
  };
  const std::vector<Case> cases = {
      {"server: {admin_http: {}, user_http: {}}", "", "server"},
      {"server: {admin_http: {}, user_http: {}}", "server: {user_http: {}}", "server.admin_http"},
      {"server: {admin_http: {}, user_http: {}}", "server: {admin_http: {}}", "server.user_http"},
      {"dbConfig: {db_type: sqlite}", "", "dbConfig"},
      {"resource: {}", "", "resource"},
      {"ats: {}", "ats: ~", "ats"},
      {"rabbitMQ: {dns_producer: {}, node_producer: {}}", "", "rabbitMQ"},
      {"rabbitMQ: {dns_producer: {}, node_producer: {}}", "rabbitMQ: {node_producer: {}}", "rabbitMQ.dns_producer"},
      {"rabbitMQ: {dns_producer: {}, node_producer: {}}", "rabbitMQ: {dns_producer: {}}", "rabbitMQ.node_producer"},
      {"system_switch: {}", "", "system_switch"},
      {"cert: {self_cert_database: ca.db, self_cert_ca: ca}", "", "cert"},
      {"cert: {self_cert_database: ca.db, self_cert_ca: ca}", "cert: {self_cert_ca: ca}", "cert.self_cert_database"},
      {"cert: {self_cert_database: ca.db, self_cert_ca: ca}", "cert: {self_cert_database: ca.db}", "cert.self_cert_ca"},
  };
  for (const auto& c : cases) {
    std::string y = kMinimal;
    y.replace(y.find(c.from), c.from.size(), c.to);
    try {
      LoadFromString(y);
      ADD_FAILURE() << "missing " << c.missing << " accepted";
    } catch (const LoadError& e) {
      EXPECT_EQ(std::string(e.what()), "missing required configuration section: " + c.missing);
    }
  }
  EXPECT_NO_THROW(LoadFromString(kMinimal));  // bigdata, customer, dns and security are optional
}

TEST(ConfLoad, Placeholders) {
  std::string y = std::string(kMinimal) + R"(
customer: {customer_url: "https://${ats.mgr_domain}/help"}
bigdata:
  base_url: "${ats.nope:http://fallback:9/}"
  timeout: ${dbConfig.port:7}
ats2: {x: "${missing}"}
)";
  y.replace(y.find("ats: {}"), 7, "ats: {mgr_domain: cdn.example.test, mgr_ip: \"${ats.mgrDomain}\", node_secret: \"a${nope}b\"}");
  Bootstrap b = LoadFromString(y);
  EXPECT_EQ(b.customer.customer_url, "https://cdn.example.test/help");
  EXPECT_EQ(b.bigdata.base_url, "http://fallback:9/");  // text after the first ":"
  EXPECT_EQ(b.bigdata.timeout, 7);                      // a plain placeholder yields a number
  EXPECT_EQ(b.ats.mgr_ip, "cdn.example.test");           // lower-camel path
  EXPECT_EQ(b.ats.node_secret, "ab");                    // unresolved without default: empty
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qv-conf-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
  void Write(const std::string& rel, const std::string& text) const {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel) << text;
  }
};

TEST(ConfLoad, DirectoryMergesInNameOrder) {
  TempDir d;
  d.Write("b.yaml", "dbConfig: {port: 2}\ncustomer: {customer_url: from-b}\n");
  d.Write("a.yaml", std::string(kMinimal) + "customer: {customer_url: from-a}\n");
  d.Write("a2.json", R"({"dbConfig": {"port": 1, "host": "json-host"}})");
  d.Write(".hidden.yml", "garbage: [");         // hidden: skipped
  d.Write("sub/c.yml", "also: skipped");         // directories are not read
  Bootstrap b = Load(d.path.string());
  EXPECT_EQ(b.dbConfig.port, 2);  // b.yaml comes last
  EXPECT_EQ(b.dbConfig.host, "json-host");
  EXPECT_EQ(b.dbConfig.db_type, "sqlite");  // maps merge key by key
  EXPECT_EQ(b.customer.customer_url, "from-b");
}

TEST(ConfLoad, FileFailures) {
  TempDir d;
  d.Write("config.yml", kMinimal);
  d.Write("config.yaml", "server: [unclosed");
  d.Write("noext", kMinimal);
  d.Write("dir/a.yaml", kMinimal);
  d.Write("dir/b.yml", kMinimal);
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {d.path / "config.yml", "unsupported key: config.yml format: yml"},
      {d.path / "noext", "unsupported key: noext format: noext"},
      {d.path / "dir", "unsupported key: b.yml format: yml"},
      {d.path / "config.yaml", "config.yaml"},
      {d.path / "missing.yaml", "missing.yaml"},
  };
  for (const auto& [p, want] : cases) {
    try {
      Load(p.string());
      ADD_FAILURE() << p;
    } catch (const LoadError& e) {
      EXPECT_THAT(e.what(), HasSubstr(want)) << p;
    }
  }
}

// kSnake as an XML document: the root's name is free, keys in either form, repeated elements
// make a list, comments and attributes are ignored.
const char* kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- the service -->
<config version="1">
  <server>
    <admin_http><network>tcp</network><addr>127.0.0.1:8001</addr><staticPath>./dist/admin</staticPath><timeout>2s</timeout></admin_http>
    <userHttp><addr>:8000</addr><timeout>0.5s</timeout></userHttp>
    <trusted_proxies>127.0.0.1</trusted_proxies>
    <trusted_proxies>::1</trusted_proxies>
  </server>
  <dbConfig>
    <host>db.local</host><user>app</user><password>pw</password><port>5432</port><db_name>quorvel</db_name>
    <max_idle_conns>4</max_idle_conns><maxOpenConns>16</maxOpenConns><conn_max_lifetime>300</conn_max_lifetime>
    <ssl_mode>disable</ssl_mode><db_type>postgres</db_type><log_level>info</log_level>
  </dbConfig>
  <resource><ip_parse_lib>configs/qqwry.dat</ip_parse_lib><ua_parse_lib>/usr/share/uap-core/regexes.yaml</ua_parse_lib><version_save_path>v</version_save_path></resource>
  <ats>
    <node_http_port>9090</node_http_port><node_info_up_time>60</node_info_up_time>
    <node_heart_beat_up_time>30</node_heart_beat_up_time><node_secret>s3</node_secret>
    <log_report_host>logs.local:80</log_report_host><mgr_ip>10.0.0.1</mgr_ip><mgr_domain>mgr.example.test</mgr_domain>
  </ats>
  <rabbitMQ>
    <url>amqp://guest:guest@127.0.0.1:5672/</url>
    <dns_producer><exchange_name>dns</exchange_name><exchange_type>fanout</exchange_type></dns_producer>
    <node_producer><exchange_name>node</exchange_name><exchange_type>direct</exchange_type></node_producer>
  </rabbitMQ>
  <bigdata><base_url>http://bd/</base_url><timeout>5</timeout></bigdata>
  <system_switch><iptables_white_list>true</iptables_white_list><enable_bill_task>true</enable_bill_task><bill_task_mode>release</bill_task_mode></system_switch>
  <cert><obtain_timeout>90s</obtain_timeout><self_cert_database>./data/ca.db</self_cert_database><self_cert_ca>./data/ca</self_cert_ca></cert>
  <customer><customer_url>https://help.example.test</customer_url></customer>
  <dns><lan_ip_proxiable>true</lan_ip_proxiable></dns>
</config>
)";

TEST(ConfLoad, XmlFilesAreDecodedLikeYaml) {
  log::SetSink([](std::string_view) {});
  TempDir d;
  d.Write("config.xml", kXml);
  EXPECT_EQ(Dump(Load((d.path / "config.xml").string())), Dump(LoadFromString(kSnake)));

  // XML has no value types: a text member takes digits as they are, a number member must parse.
  d.Write("dir/a.yaml", kMinimal);
  d.Write("dir/b.xml", "<c><dbConfig><password>12345</password><port>7</port></dbConfig>"
                       "<server><trustedProxies>10.0.0.9</trustedProxies></server>"
                       "<systemSwitch><billTaskMode>release</billTaskMode></systemSwitch></c>");
  Bootstrap b = Load((d.path / "dir").string());
  EXPECT_EQ(b.dbConfig.password, "12345");
  EXPECT_EQ(b.dbConfig.port, 7);
  EXPECT_EQ(b.dbConfig.db_type, "sqlite");  // merged with a.yaml
  EXPECT_EQ(b.server.trusted_proxies, std::vector<std::string>{"10.0.0.9"});
  EXPECT_EQ(b.system_switch.bill_task_mode, "release");  // a later file's key in the other form wins

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"<c><dbConfig><port>abc</port></dbConfig></c>", "dbConfig.port"},
      {"<c><dbConfig><host>a</host><host>b</host></dbConfig></c>", "dbConfig.host"},
      {"<c><dbConfig>text<port>1</port></dbConfig></c>", "holds both text and elements"},
      {"<c><dbConfig></c>", "bad.xml"},
  };
  for (const auto& [xml, want] : bad) {
    d.Write("bad/a.yaml", kMinimal);
    d.Write("bad/bad.xml", xml);
    try {
      Load((d.path / "bad").string());
      ADD_FAILURE() << xml;
    } catch (const LoadError& e) {
      EXPECT_THAT(e.what(), HasSubstr(want)) << xml;
    }
  }
  log::SetSink(nullptr);
}

TEST(ConfLoad, BillingModeIsLoggedAndNormalisedAtLoad) {
  TempDir d;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"release", "计费系统工作模式：正式"},
      {"Release", "计费系统工作模式设定非法，将采用调试模式运行"},
      {"", "计费系统工作模式设定非法，将采用调试模式运行"},
  };
  for (const auto& [mode, line] : cases) {
    d.Write("c.yaml", Replace(kMinimal, "system_switch: {}", "system_switch: {bill_task_mode: \"" + mode + "\"}"));
    std::vector<std::string> lines;
    log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
    Bootstrap b = Load((d.path / "c.yaml").string());
    log::SetSink(nullptr);
    EXPECT_EQ(b.system_switch.bill_task_mode, mode == "release" ? "release" : "debug") << mode;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(line) != l.npos; }), 1)
        << mode;
  }
}

TEST(ConfGetIpPort, PortOfListenerAddresses) {
  struct Case {
    const char* addr;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:8001", 8001}, {"0.0.0.0:8001", 8001}, {":8001", 8001}, {":0", 0},   {"[::1]:8001", 8001},
      {"[::]:9", 9},            {"8001", 0},            {"::1", 0},      {"[::1]", 0}, {"host:", 0},
      {"host:80x", 0},          {"host:70000", 0},      {"", 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(GetIpPort(c.addr), c.port) << c.addr;
    log::SetSink(nullptr);
    const bool failed = c.port == 0 && std::string_view(c.addr) != ":0";
    ASSERT_EQ(lines.size(), failed ? 1u : 0u) << c.addr;
    if (failed) {
      EXPECT_THAT(lines[0], ::testing::StartsWith("ERROR")) << c.addr;
      EXPECT_THAT(lines[0], HasSubstr("msg= 获取管理端端口失败")) << c.addr;
    }
  }
}

TEST(ConfBillTaskMode, ModesAndLogLines) {
  struct Case {
    std::string mode, want, line;
  };
  const std::vector<Case> cases = {
      {"release", "release", "INFO"},
      {"debug", "debug", "INFO"},
      {"Release", "debug", "ERROR"},
      {"", "debug", "ERROR"},
      {"prod", "debug", "ERROR"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
    SystemSwitch sw;
    sw.bill_task_mode = c.mode;
    EXPECT_EQ(BillTaskMode(sw), c.want);
    log::SetSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
    const char* msg = c.line == "ERROR" ? "计费系统工作模式设定非法，将采用调试模式运行"
                      : c.want == "release" ? "计费系统工作模式：正式"
                                            : "计费系统工作模式：调试";
    EXPECT_THAT(lines[0], HasSubstr(std::string("msg=") + msg));
  }
}

TEST(ConfNotifyURL, FromDomainIpOrNothing) {
  struct Case {
    std::string domain, ip, addr, want;
  };
  const std::vector<Case> cases = {
      {"mgr.example.test", "10.0.0.1", ":8001", "http://mgr.example.test/api/v1/wallet/notify"},
      {"", "10.0.0.1", "0.0.0.0:8001", "http://10.0.0.1:8001/api/v1/wallet/notify"},
      {"", "10.0.0.1", "[::1]:9000", "http://10.0.0.1:9000/api/v1/wallet/notify"},
      {"", "10.0.0.1", ":0", "http://10.0.0.1:0/api/v1/wallet/notify"},
      {"", "10.0.0.1", "8001", "http://10.0.0.1:0/api/v1/wallet/notify"},
      {"", "", ":8001", ""},
  };
  log::SetSink([](std::string_view) {});
  for (const auto& c : cases) {
    Ats a;
    a.mgr_domain = c.domain;
    a.mgr_ip = c.ip;
    EXPECT_EQ(GetNotifyURL(a, c.addr), c.want);
  }
  log::SetSink(nullptr);
}

class ConfSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) ::unsetenv(v);
  }
  void TearDown() override {
    for (const char* v : kVars) ::unsetenv(v);
    log::SetSink(nullptr);
  }
  static constexpr const char* kVars[] = {"QUORVEL_JWT_SECRET", "QUORVEL_ADMIN_PASSWORD", "QUORVEL_DATA_KEY"};
  TempDir dir;
};

TEST_F(ConfSecrets, GeneratedOnceKeptPrivateAndReused) {
  std::string logged;
  log::SetSink([&](std::string_view l) { logged += std::string(l) + "\n"; });
  Security s;
  s.data_dir = (dir.path / "data").string();
  ResolveSecrets(s);
  EXPECT_EQ(s.jwt_secret.size(), 64u);
  EXPECT_EQ(s.data_key.size(), 64u);
  EXPECT_EQ(s.DataKeyBytes().size(), 32u);
  EXPECT_NO_THROW(CheckAdminPassword(s.admin_password));
  for (const char* f : {"jwt_secret", "admin_password", "data_key"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir.path / "data" / f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    EXPECT_THAT(logged, HasSubstr((dir.path / "data" / f).string()));
  }
  for (const auto& v : {s.jwt_secret, s.admin_password, s.data_key})
    EXPECT_THAT(logged, ::testing::Not(HasSubstr(v)));

  Security again;
  again.data_dir = s.data_dir;
  ResolveSecrets(again);
  EXPECT_EQ(again.jwt_secret, s.jwt_secret);
  EXPECT_EQ(again.admin_password, s.admin_password);
  EXPECT_EQ(again.data_key, s.data_key);
}

TEST_F(ConfSecrets, ConfiguredAndEnvironmentValuesWin) {
  const std::string hex_key(64, 'a');
  ::setenv("QUORVEL_JWT_SECRET", "from-env-0123456789", 1);
  Bootstrap b = LoadFromString(std::string(kMinimal) + "security: {jwt_secret: from-file, admin_password: Adm1n!pass, data_key: \"" +
                               std::string(42, 'q') + "o=\", data_dir: " + (dir.path / "d").string() + "}\n");
  EXPECT_EQ(b.security.jwt_secret, "from-env-0123456789");
  ResolveSecrets(b.security);
  EXPECT_EQ(b.security.admin_password, "Adm1n!pass");
  EXPECT_EQ(b.security.data_key, hex_key);  // base64 of 32 0xaa bytes, normalised to hex
  EXPECT_FALSE(fs::exists(dir.path / "d" / "jwt_secret"));
  EXPECT_FALSE(fs::exists(dir.path / "d" / "admin_password"));
  EXPECT_FALSE(fs::exists(dir.path / "d" / "data_key"));
}

TEST_F(ConfSecrets, BadValuesStopTheLoad) {
  struct Case {
    std::string env_var, value, want;
  };
  const std::vector<Case> cases = {
      {"QUORVEL_ADMIN_PASSWORD", "abcd", constant::ErrorPasswordLen.message()},
      {"QUORVEL_ADMIN_PASSWORD", std::string(31, 'a'), constant::ErrorPasswordLen.message()},
      {"QUORVEL_ADMIN_PASSWORD", "abc de", constant::ErrorUserPasswordRegex.message()},
      {"QUORVEL_ADMIN_PASSWORD", "密码密码密码", constant::ErrorUserPasswordRegex.message()},
      {"QUORVEL_DATA_KEY", "too-short", "security.data_key"},
      {"QUORVEL_DATA_KEY", std::string(62, 'a'), "security.data_key"},
  };
  for (const auto& c : cases) {
    ::setenv(c.env_var.c_str(), c.value.c_str(), 1);
    try {
      LoadFromString(kMinimal);
      ADD_FAILURE() << c.value;
    } catch (const LoadError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.want));
      EXPECT_THAT(e.what(), ::testing::Not(HasSubstr(c.value)));  // never echo the secret
    }
    ::unsetenv(c.env_var.c_str());
  }
  EXPECT_EQ(Refusal([] { CheckAdminPassword("abcd"); }), "ErrorPasswordLen");
  EXPECT_EQ(Refusal([] { CheckAdminPassword("abc\tde"); }), "ErrorUserPasswordRegex");
  // Edge values of the password rule are accepted: exactly 5 and 30 bytes, Latin-1 letters.
  for (std::string ok : {std::string("abcde"), std::string(30, 'x'), std::string("pässwörd")})
    EXPECT_NO_THROW(CheckAdminPassword(ok)) << ok;
}

TEST_F(ConfSecrets, TamperedStoredPasswordIsRefused) {
  fs::create_directories(dir.path / "d");
  std::ofstream(dir.path / "d" / "admin_password") << "a b\n";
  Security s;
  s.data_dir = (dir.path / "d").string();
  log::SetSink([](std::string_view) {});
  EXPECT_THROW(ResolveSecrets(s), LoadError);
}

}  // namespace
}  // namespace qv::conf
