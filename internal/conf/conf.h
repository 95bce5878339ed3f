#pragma once
// Configuration records: one file (or a directory of them) decoded once at start into
// `Bootstrap`; ".yaml", ".json" and ".xml" files are read (XML: one root element of any name
// whose child elements are the keys; a repeated element is a list). Read-only afterwards; readers take sections by reference. A member's key is its
// name, in snake_case or lowerCamel; the loader reads the records through their descriptions.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::conf {

// A duration as written in the file ("1s", "0.5s"); nullopt when the key is absent.
using Duration = std::optional<std::chrono::nanoseconds>;

struct Server_HTTP {
  std::string network;
  std::string addr;
  std::string static_path;
  Duration timeout;

  // Values with the listener defaults applied.
  std::string Network() const { return network.empty() ? "tcp" : network; }
  std::string Addr() const { return addr.empty() ? ":0" : addr; }
  // Per-request deadline: 1 s when unset, none (nullopt) when written "0s".
  std::optional<std::chrono::nanoseconds> RequestTimeout() const;
};
using Server_AdminHTTP = Server_HTTP;
using Server_UserHTTP = Server_HTTP;

struct Server {
  Server_AdminHTTP admin_http;
  Server_UserHTTP user_http;
  // Peers whose forwarding headers (X-Real-IP, X-Forwarded-For, ...) are believed.
  // Default when the key is absent: 127.0.0.1 and ::1.
  std::vector<std::string> trusted_proxies;
  // Per listener: open connections of one client address (an IPv6 client by its /64); 0: no cap.
  int64_t conns_per_ip = 128;
  // How long a new connection may wait for its first byte, and a request for the end of its
  // header; unset: 10 s each.
  Duration first_byte_timeout;
  Duration header_timeout;

  std::chrono::milliseconds FirstByteTimeout() const;
  std::chrono::milliseconds HeaderTimeout() const;
};

struct DbConfig {
  std::string host;
  std::string user;
  std::string password;
  int32_t port = 0;
  std::string db_name;
  int64_t max_idle_conns = 0;
  int64_t max_open_conns = 0;
  int64_t conn_max_lifetime = 0;
  std::string ssl_mode;
  std::string db_type;
  std::string log_level;
};

struct Resource {
  std::string ip_parse_lib;
  std::string ua_parse_lib;
  std::string version_save_path;
};

struct Ats {
  int32_t node_http_port = 0;
  int64_t node_info_up_time = 0;
  int64_t node_heart_beat_up_time = 0;
  std::string node_secret;
  std::string log_report_host;
  std::string mgr_ip;
  std::string mgr_domain;
};

struct RabbitMQProducer {
  std::string exchange_name;
  std::string exchange_type;
};

struct RabbitMQ {
  std::string url;
  std::string node_url;  // the broker URL handed to node agents; empty: url
  RabbitMQProducer dns_producer;
  RabbitMQProducer node_producer;
};

struct Bigdata {
  std::string base_url;
  int64_t timeout = 0;
};

struct SystemSwitch {
  bool iptables_white_list = false;
  bool enable_bill_task = false;
  std::string bill_task_mode;
};

struct Cert {
  Duration obtain_timeout;
  std::string self_cert_database;
  std::string self_cert_ca;
  // The ACME authorities of the deployment; empty: the public production directories.
  std::string zero_ssl_directory;
  std::string zero_ssl_api_base;  // base of the external-account-binding endpoint
  std::string lets_encrypt_directory;
  // A PEM file of the authorities trusted for the ACME and binding calls (in place of the system store).
  std::string acme_ca_file;
  // Resolvers of the DNS-01 pre-check ("ip" or "ip:port"); empty: the system's.
  std::vector<std::string> dns_resolvers;
  // Where the own authority's certificate is published (written into what it signs).
  std::string self_cert_issuer_url;
};

struct Customer {
  std::string customer_url;
};

struct DNS {
  bool lan_ip_proxiable = false;
  // Resolver of the name-server check: "host" or "host:port" ("[v6]:port"); empty: the first
  // nameserver of /etc/resolv.conf.
  std::string ns_resolver;
};

// Deployment secrets. After ResolveSecrets every field is set: values come from the file, else
// the environment (QUORVEL_JWT_SECRET, QUORVEL_ADMIN_PASSWORD, QUORVEL_DATA_KEY, which win over
// the file), else a 0600 file under data_dir, generated on first start.
struct Security {
  std::string jwt_secret;      // token signing key
  std::string admin_password;  // initial administrator password (clear text, never logged)
  std::string data_key;        // 32-byte data-encryption key; 64 lower-case hex digits after ResolveSecrets
  std::string data_dir;        // default "./data"

  // The 32 raw bytes of data_key (valid after ResolveSecrets or for a well-formed key).
  std::string DataKeyBytes() const;
};

// Only for tests of the running service. clock_offset (a duration such as "3600s", or a whole
// number of seconds) moves the service's clock; it has no effect unless enable is true.
struct Testing {
  bool enable = false;
  std::chrono::nanoseconds clock_offset{0};
  // Where the process kills itself (crash tests): a step of a site's send road, the first time a
  // send reaches it: "site_note", "site_noted", "site_version" (the version noted, nothing sent),
  // "site_publish", "site_confirmed" (the broker confirmed, the version not yet stored),
  // "site_sent", "site_commit", "site_committed" (a creation's), "site_done".
  std::string crash_point;

  // The offset to apply: clock_offset when enabled, else zero.
  std::chrono::nanoseconds ClockOffset() const { return enable ? clock_offset : std::chrono::nanoseconds(0); }
};

struct Bootstrap {
  Server server;
  DbConfig dbConfig;
  Resource resource;
  Ats ats;
  RabbitMQ rabbitMQ;
  Bigdata bigdata;
  SystemSwitch system_switch;
  Cert cert;
  Customer customer;
  DNS dns;
  Security security;
  Testing testing;
};

// Any failure of loading: path, decoding, format, value type, missing required section.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads a file or a directory of files (merged in name order, later wins), substitutes
// ${path} / ${path:default}, decodes strictly, checks the required sections and applies the
// environment overrides of `security`; logs the billing mode and keeps it normalised
// (BillTaskMode). Throws LoadError.
Bootstrap Load(const std::string& path);
// Same from YAML text (tests, tools); `name` is used in messages.
Bootstrap LoadFromString(const std::string& yaml, const std::string& name = "config.yaml");

// Fills every missing secret of `security` (environment, then files under data_dir, generating
// them on first use) and normalises data_key to hex. Throws LoadError when a value breaks its rule.
void ResolveSecrets(Security& security);

// Checks a configured administrator password against the account password rules; throws the
// shared error value (ErrorPasswordLen / ErrorUserPasswordRegex) when it breaks them.
void CheckAdminPassword(const std::string& password);

// The billing mode: "release" or "debug". Logs "计费系统工作模式：正式" / "计费系统工作模式：调试",
// and for any other value (letter case counts) the error line and "debug".
std::string BillTaskMode(const SystemSwitch& sw);

}  // namespace qv::conf
