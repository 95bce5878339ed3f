/*
 * Turns YAML, JSON or XML text into a Bootstrap record. Each input becomes a YAML node tree, the
 * trees are merged in file name order, placeholders are filled from a snapshot of the merged tree,
 * and the described struct members then take their values by name. Environment variables override
 * the secrets last, and the secrets are checked. Loading stops there: ResolveSecrets is a
 * separate, later step that fills empty secrets from files under data_dir. Input rejected during
 * loading is reported through Fail as a LoadError.
 */
#include "internal/conf/conf.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <type_traits>

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fmt/format.h>

#include "internal/conf/errors.h"
#include "pkg/log/log.h"
#include "pkg/secret/secret.h"

namespace qv::conf {

namespace fs = std::filesystem;

// These lists drive the decoding: ReadRecord walks them and uses each member's name as its key. A
// member left out of its list is never read and silently keeps its initial value.
BOOST_DESCRIBE_STRUCT(Server_HTTP, (), (network, addr, static_path, timeout))
BOOST_DESCRIBE_STRUCT(Server, (), (admin_http, user_http, trusted_proxies, conns_per_ip, first_byte_timeout, header_timeout))
BOOST_DESCRIBE_STRUCT(DbConfig, (),
                      (host, user, password, port, db_name, max_idle_conns, max_open_conns, conn_max_lifetime,
                       ssl_mode, db_type, log_level))
BOOST_DESCRIBE_STRUCT(Resource, (), (ip_parse_lib, ua_parse_lib, version_save_path))
BOOST_DESCRIBE_STRUCT(Ats, (),
                      (node_http_port, node_info_up_time, node_heart_beat_up_time, node_secret, log_report_host,
                       mgr_ip, mgr_domain))
BOOST_DESCRIBE_STRUCT(RabbitMQProducer, (), (exchange_name, exchange_type))
BOOST_DESCRIBE_STRUCT(RabbitMQ, (), (url, node_url, dns_producer, node_producer))
BOOST_DESCRIBE_STRUCT(Bigdata, (), (base_url, timeout))
BOOST_DESCRIBE_STRUCT(SystemSwitch, (), (iptables_white_list, enable_bill_task, bill_task_mode))
BOOST_DESCRIBE_STRUCT(Cert, (),
                      (obtain_timeout, self_cert_database, self_cert_ca, zero_ssl_directory, zero_ssl_api_base,
                       lets_encrypt_directory, acme_ca_file, dns_resolvers, self_cert_issuer_url))
BOOST_DESCRIBE_STRUCT(Customer, (), (customer_url))
BOOST_DESCRIBE_STRUCT(DNS, (), (lan_ip_proxiable, ns_resolver))
BOOST_DESCRIBE_STRUCT(Security, (), (jwt_secret, admin_password, data_key, data_dir))
BOOST_DESCRIBE_STRUCT(Testing, (), (enable, clock_offset, crash_point))
BOOST_DESCRIBE_STRUCT(Bootstrap, (),
                      (server, dbConfig, resource, ats, rabbitMQ, bigdata, system_switch, cert, customer, dns,
                       security, testing))

namespace {

constexpr std::size_t kDataKeySize = 32;

[[noreturn]] void Fail(const std::string& msg) { throw LoadError(msg); }

// The root path is empty, so top-level keys get no leading dot. "server" and then "admin_http"
// give "server.admin_http", the form in which kRequiredSections is written.
std::string Join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

// "admin_http" -> "adminHttp", "enable_http_2" -> "enableHttp2".
std::string LowerCamel(std::string_view snake) {
  std::string out;
  bool up = false;
  for (char c : snake) {
    if (c == '_') {
      up = true;
      continue;
    }
    // Text without underscores comes back unchanged, so two spellings of a key can be compared by
    // converting both. The cast keeps toupper defined for bytes above 0x7F.
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out;
}

// yaml-cpp keeps the last of two equal keys silently; a repeated key is a mistake in the file.
void CheckDuplicates(const YAML::Node& n, const std::string& path, const std::string& file) {
  if (n.IsMap()) {
    // The set belongs to one mapping, so the same key may appear under different parents.
    std::set<std::string> seen;
    for (const auto& kv : n) {
      std::string k = kv.first.Scalar();
      if (!seen.insert(k).second) Fail(fmt::format("{}: duplicate key \"{}\"", file, Join(path, k)));
      CheckDuplicates(kv.second, Join(path, k), file);
    }
  } else if (n.IsSequence()) {
    for (std::size_t i = 0; i < n.size(); ++i) CheckDuplicates(n[i], fmt::format("{}[{}]", path, i), file);
  }
}

// Later values replace earlier ones; maps merge key by key. A key matches an earlier one written
// in the other form ("customer_url" / "customerUrl").
void Merge(YAML::Node dst, const YAML::Node& src) {
  // dst is a handle to shared nodes, so passing it by value still changes the caller's tree. With
  // {a: 1, b: 2} already there, a src of {b: 3} gives {a: 1, b: 3}. A list, scalar or null
  // replaces the earlier value whole.
  for (const auto& kv : src) {
    std::string k = kv.first.Scalar();
    std::string existing = k;
    for (const auto& d : dst) {
      if (LowerCamel(d.first.Scalar()) == LowerCamel(k)) {
        existing = d.first.Scalar();
        break;
      }
    }
    YAML::Node cur = dst[existing];
    if (cur.IsMap() && kv.second.IsMap()) {
      Merge(cur, kv.second);
    } else {
      // The older spelling has to go; otherwise both forms would sit in the map and Child would
      // reject them as ambiguous.
      if (existing != k) dst.remove(existing);
      dst[k] = YAML::Clone(kv.second);
    }
  }
}

// XML has no value types: its texts carry this tag, and the readers take their type from the
// record (a text member accepts "8001", a number member parses it).
constexpr const char* kXmlTag = "tag:quorvel,xml-text";

bool Untyped(const YAML::Node& n) { return n.IsScalar() && n.Tag() == kXmlTag; }

bool IsDecodable(const std::string& format) { return format == "yaml" || format == "json" || format == "xml"; }

std::string Trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// An element: its child elements as a mapping (a repeated name becomes a list, in document
// order), its text as a scalar, nothing at all as null. Attributes and comments are ignored.
YAML::Node FromXml(const boost::property_tree::ptree& t, const std::string& path, const std::string& file) {
  // std::map sorts its keys, so the order of first appearance is kept separately.
  std::vector<std::string> order;
  std::map<std::string, std::vector<YAML::Node>> kids;
  for (const auto& [key, child] : t) {
    if (key == "<xmlattr>" || key == "<xmlcomment>") continue;
    auto& list = kids[key];
    if (list.empty()) order.push_back(key);
    list.push_back(FromXml(child, Join(path, key), file));
  }
  if (kids.empty()) {
    std::string text = Trim(t.data());
    // Null rather than an empty text, so an empty element counts as absent and the member keeps
    // its default.
    if (text.empty()) return YAML::Node(YAML::NodeType::Null);
    YAML::Node n(text);
    n.SetTag(kXmlTag);
    return n;
  }
  if (!Trim(t.data()).empty()) Fail(fmt::format("{}: {} holds both text and elements", file, path));
  YAML::Node map(YAML::NodeType::Map);
  for (const auto& key : order) {
    auto& list = kids[key];
    // A single child cannot be told from a list of one here. It stays a scalar, and ReadTextList
    // turns it back into a list where one is wanted.
    if (list.size() == 1) {
      map[key] = list.front();
      continue;
    }
    YAML::Node seq(YAML::NodeType::Sequence);
    for (auto& n : list) seq.push_back(n);
    map[key] = seq;
  }
  return map;
}

// One root element (any name) whose children are the top-level keys.
YAML::Node DecodeXml(const std::string& text, const std::string& name) {
  namespace pt = boost::property_tree;
  pt::ptree doc;
  try {
    std::istringstream in(text);
    pt::read_xml(in, doc, pt::xml_parser::trim_whitespace | pt::xml_parser::no_comments);
  } catch (const pt::xml_parser_error& e) {
    Fail(fmt::format("{}: {} (line {})", name, e.message(), e.line()));
  }
  const pt::ptree* root = nullptr;
  for (const auto& [key, child] : doc) {
    if (key == "<xmlcomment>") continue;
    if (root) Fail(fmt::format("{}: more than one root element", name));
    root = &child;
  }
  if (!root) return YAML::Node(YAML::NodeType::Map);
  YAML::Node n = FromXml(*root, "", name);
  // A root without content adds no keys, just like an empty YAML document.
  if (n.IsNull()) return YAML::Node(YAML::NodeType::Map);
  if (!n.IsMap()) Fail(fmt::format("{}: the root element holds no elements", name));
  return n;
}

YAML::Node DecodeText(const std::string& text, const std::string& name, const std::string& format) {
  if (!IsDecodable(format)) Fail(fmt::format("unsupported key: {} format: {}", name, format));
  if (format == "xml") return DecodeXml(text, name);
  YAML::Node root;
  try {
    // JSON goes through the YAML parser too, so its quoted strings are recognised as text in the
    // same way as quoted YAML scalars.
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    Fail(fmt::format("{}: {}", name, e.what()));
  }
  if (root.IsNull()) return YAML::Node(YAML::NodeType::Map);
  if (!root.IsMap()) Fail(fmt::format("{}: the document is not a mapping", name));
  // Has to run on the freshly parsed tree, because Merge would fold repeated keys together. XML
  // does not come this way: a repeated element there means a list.
  CheckDuplicates(root, "", name);
  return root;
}

std::string FormatOf(const std::string& name) {
  auto dot = name.rfind('.');
  // "app.yaml" gives "yaml". A name with no dot is taken whole, so a bare "json" also selects a
  // format. IsDecodable compares case-sensitively and does not accept "yml".
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) Fail(fmt::format("open {}: {}", p.string(), std::strerror(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) Fail(fmt::format("read {}: failed", p.string()));
  return ss.str();
}

// Finds `key` in a map, accepting its lower-camel form; both forms together are ambiguous.
YAML::Node Child(const YAML::Node& map, std::string_view key, const std::string& path) {
  if (!map.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
  const std::string camel = LowerCamel(key);
  YAML::Node found(YAML::NodeType::Undefined);
  std::string found_key;
  for (const auto& kv : map) {
    const std::string& k = kv.first.Scalar();
    if (k == key || k == camel) {
      if (found.IsDefined()) Fail(fmt::format("duplicate key \"{}\": \"{}\" and \"{}\"", Join(path, std::string(key)), found_key, k));
      found.reset(kv.second);
      found_key = k;
    }
  }
  return found;
}

// A key written with no value counts as missing, so the readers leave their output untouched and
// the default stands.
bool Absent(const YAML::Node& n) { return !n.IsDefined() || n.IsNull(); }

// A plain (unquoted) scalar is typed by its text; a quoted one is always text.
bool Plain(const YAML::Node& n) { return n.Tag() != "!"; }

const std::regex& IntRe() {
  // Static, so the pattern is compiled once, on first use. Forms such as 0x10 or 1_000 match
  // neither number pattern and therefore count as text.
  static const std::regex re("^[-+]?[0-9]+$");
  return re;
}
const std::regex& FloatRe() {
  static const std::regex re(R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$|^[-+]?\.(inf|Inf|INF)$|^\.(nan|NaN|NAN)$)");
  return re;
}
bool IsBoolText(const std::string& s) {
  return s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE";
}

std::string Kind(const YAML::Node& n) {
  if (n.IsMap()) return "a mapping";
  if (n.IsSequence()) return "a list";
  const std::string& s = n.Scalar();
  // An unquoted 8001 is a number and an unquoted true is a bool; in quotes the same characters are
  // text.
  if (Plain(n)) {
    if (std::regex_match(s, IntRe()) || std::regex_match(s, FloatRe())) return "a number";
    if (IsBoolText(s)) return "a bool";
  }
  return "a text";
}

[[noreturn]] void WrongType(const std::string& path, const YAML::Node& n, std::string_view want) {
  Fail(fmt::format("invalid value for {} ({}): got {}, want {}", path, n.IsScalar() ? n.Scalar() : "", Kind(n), want));
}

void ReadText(const YAML::Node& map, std::string_view key, const std::string& path, std::string& out) {
  YAML::Node n = Child(map, key, path);
  if (Absent(n)) return;
  std::string p = Join(path, std::string(key));
  // A number or bool must be quoted to serve as text in YAML. XML has no such quoting, so Kind may
  // call its text a number, and Untyped lets it through.
  if (!n.IsScalar() || (Kind(n) != "a text" && !Untyped(n))) WrongType(p, n, "a text");
  out = n.Scalar();
}

template <class Int>
void ReadInt(const YAML::Node& map, std::string_view key, const std::string& path, Int& out) {
  YAML::Node n = Child(map, key, path);
  if (Absent(n)) return;
  std::string p = Join(path, std::string(key));
  if (!n.IsScalar() || !Plain(n) || !std::regex_match(n.Scalar(), IntRe())) WrongType(p, n, "a whole number");
  errno = 0;
  char* end = nullptr;
  // The base is fixed at 10, so 010 reads as ten and not as octal eight.
  long long v = std::strtoll(n.Scalar().c_str(), &end, 10);
  // Overflow shows in two ways: digits beyond long long set ERANGE, and a value that fits there
  // can still exceed Int, as 2147483648 does for a 32-bit signed member.
  if (errno == ERANGE || v < static_cast<long long>(std::numeric_limits<Int>::min()) ||
      v > static_cast<long long>(std::numeric_limits<Int>::max()))
    Fail(fmt::format("invalid value for {} ({}): out of range", p, n.Scalar()));
  out = static_cast<Int>(v);
}

void ReadBool(const YAML::Node& map, std::string_view key, const std::string& path, bool& out) {
  YAML::Node n = Child(map, key, path);
  if (Absent(n)) return;
  std::string p = Join(path, std::string(key));
  if (!n.IsScalar() || !Plain(n) || !IsBoolText(n.Scalar())) WrongType(p, n, "true or false");
  // IsBoolText has already limited the text to six spellings, so the first letter decides.
  out = n.Scalar()[0] == 't' || n.Scalar()[0] == 'T';
}

void ReadDuration(const YAML::Node& map, std::string_view key, const std::string& path, Duration& out) {
  YAML::Node n = Child(map, key, path);
  if (Absent(n)) return;
  std::string p = Join(path, std::string(key));
  static const std::regex re(R"(^(-?)([0-9]+)(\.([0-9]{1,9}))?s$)");
  std::smatch m;
  const std::string s = n.IsScalar() ? n.Scalar() : std::string();
  if (!n.IsScalar() || Kind(n) != "a text" || !std::regex_match(s, m, re))
    Fail(fmt::format("invalid value for {} ({}): want a duration in seconds such as 1s or 0.5s", p, s));
  errno = 0;
  long long secs = std::strtoll(m[2].str().c_str(), nullptr, 10);
  if (errno == ERANGE || secs > 315576000000LL) Fail(fmt::format("invalid value for {} ({}): out of range", p, s));
  std::string frac = m[4].str();
  // Pads the fraction to nine digits so that it reads as nanoseconds. "-1.5s" splits into "-", "1"
  // and "5"; the "5" becomes 500000000 and the result is -1500000000 ns. A missing fraction
  // becomes nine zeros.
  frac.resize(9, '0');
  long long nanos = secs * 1000000000LL + std::strtoll(frac.c_str(), nullptr, 10);
  if (secs > 9223372035LL) Fail(fmt::format("invalid value for {} ({}): out of range", p, s));
  out = std::chrono::nanoseconds(m[1].length() ? -nanos : nanos);
}

// A duration text ("3600s", "-1.5s") or a plain whole number of seconds.
void ReadOffset(const YAML::Node& map, std::string_view key, const std::string& path, std::chrono::nanoseconds& out) {
  YAML::Node n = Child(map, key, path);
  if (Absent(n)) return;
  if (n.IsScalar() && Plain(n) && std::regex_match(n.Scalar(), IntRe())) {
    std::string p = Join(path, std::string(key));
    errno = 0;
    long long secs = std::strtoll(n.Scalar().c_str(), nullptr, 10);
    // Tested before the conversion, which multiplies by 1000000000. The limit of 9223372035 s is
    // 9223372035000000000 ns, still below the 64-bit maximum of 9223372036854775807.
    if (errno == ERANGE || secs > 9223372035LL || secs < -9223372035LL)
      Fail(fmt::format("invalid value for {} ({}): out of range", p, n.Scalar()));
    out = std::chrono::seconds(secs);
    return;
  }
  Duration d;
  ReadDuration(map, key, path, d);
  // d holds a value here: an absent key has returned above, and ReadDuration otherwise assigns or
  // throws.
  out = *d;
}

void ReadTextList(const YAML::Node& map, std::string_view key, const std::string& path,
                  std::vector<std::string>& out, bool& present) {
  YAML::Node n = Child(map, key, path);
  present = !Absent(n);
  if (!present) return;
  std::string p = Join(path, std::string(key));
  // Reached only when the key is given, so a configured list replaces the defaults in out instead
  // of adding to them, and an explicit [] leaves it empty.
  out.clear();
  if (Untyped(n)) {  // an XML list of one element
    out.push_back(n.Scalar());
    return;
  }
  if (!n.IsSequence()) WrongType(p, n, "a list of texts");
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (!n[i].IsScalar() || (Kind(n[i]) != "a text" && !Untyped(n[i])))
      WrongType(fmt::format("{}[{}]", p, i), n[i], "a text");
    out.push_back(n[i].Scalar());
  }
}

// A section: absent or null gives an empty map (all zero values); anything but a map fails.
YAML::Node Section(const YAML::Node& map, std::string_view key, const std::string& path, bool* present = nullptr) {
  YAML::Node n = Child(map, key, path);
  // Reported separately because the returned map is empty both for a missing section and for a
  // written {}. ReadMember needs the difference for required sections.
  if (present) *present = !Absent(n);
  if (Absent(n)) return YAML::Node(YAML::NodeType::Map);
  if (!n.IsMap()) WrongType(Join(path, std::string(key)), n, "a mapping");
  return n;
}

// --- placeholders -------------------------------------------------------------------------

// Looks a dotted path up in the tree, each step accepting the snake or lower-camel form.
std::optional<std::string> LookupPath(const YAML::Node& root, std::string_view dotted) {
  YAML::Node cur = root;
  std::size_t pos = 0;
  while (true) {
    auto dot = dotted.find('.', pos);
    std::string part(dotted.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
    if (!cur.IsMap()) return std::nullopt;
    YAML::Node next(YAML::NodeType::Undefined);
    for (const auto& kv : cur) {
      const std::string& k = kv.first.Scalar();
      if (k == part || LowerCamel(k) == LowerCamel(part)) {
        next.reset(kv.second);
        break;
      }
    }
    if (!next.IsDefined()) return std::nullopt;
    // reset points the handle at another node. Plain assignment would write through cur into the
    // node it stands for and so change the tree being searched.
    cur.reset(next);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  // A path that ends at a mapping, a list or null counts as not found, so the placeholder's
  // default applies.
  if (!cur.IsScalar()) return std::nullopt;
  return cur.Scalar();
}

std::string Expand(const std::string& s, const YAML::Node& root) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto open = s.find("${", i);
    if (open == std::string::npos) break;
    auto close = s.find('}', open + 2);
    // An unclosed "${" ends the scan, and the rest is copied as written.
    if (close == std::string::npos) break;
    out.append(s, i, open - i);
    std::string inner = s.substr(open + 2, close - open - 2);
    std::string key = inner;
    std::optional<std::string> def;
    // Only the first colon splits, so a default may hold colons itself: "${ats.mgr_ip:a:b}" falls
    // back to "a:b". It cannot hold a closing brace, which ends the placeholder.
    if (auto colon = inner.find(':'); colon != std::string::npos) {
      key = inner.substr(0, colon);
      def = inner.substr(colon + 1);
    }
    auto v = LookupPath(root, key);
    // The inserted text is not scanned again, so values that refer to each other cannot loop. An
    // unknown key without a default becomes empty text.
    out += v ? *v : def.value_or("");
    i = close + 1;
  }
  out.append(s, i, std::string::npos);
  return out;
}

void Substitute(YAML::Node n, const YAML::Node& root) {
  if (n.IsMap()) {
    for (auto kv : n) Substitute(kv.second, root);
  } else if (n.IsSequence()) {
    for (std::size_t i = 0; i < n.size(); ++i) Substitute(n[i], root);
  } else if (n.IsScalar() && n.Scalar().find("${") != std::string::npos) {
    // The tag tells whether the scalar was quoted and must survive the rewrite. A plain
    // ${ats.node_http_port} that expands to 8001 is then read as a number, while the same
    // placeholder in quotes stays text.
    std::string tag = n.Tag();
    n = Expand(n.Scalar(), root);
    n.SetTag(tag);
  }
}

// --- the records --------------------------------------------------------------------------

// Sections that must be present (not null), and texts that must not be empty.
constexpr std::string_view kRequiredSections[] = {
    "server", "server.admin_http", "server.user_http", "dbConfig",      "resource",
    "ats",    "rabbitMQ",          "rabbitMQ.dns_producer", "rabbitMQ.node_producer", "system_switch",
    "cert"};
constexpr std::string_view kRequiredTexts[] = {"cert.self_cert_database", "cert.self_cert_ca"};

bool In(std::span<const std::string_view> list, std::string_view path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

void Require(bool present, std::string_view what) {
  if (!present) Fail(fmt::format("missing required configuration section: {}", what));
}

// Declared ahead because ReadMember and ReadRecord call each other for nested structs.
template <class T>
void ReadRecord(const YAML::Node& map, const std::string& path, T& out);

template <class T>
void ReadMember(const YAML::Node& map, std::string_view key, const std::string& path, T& out) {
  if constexpr (boost::describe::has_describe_members<T>::value) {
    const std::string p = Join(path, std::string(key));
    bool present = false;
    YAML::Node section = Section(map, key, path, &present);
    // Tested before going deeper, so a missing outer section is named itself rather than the first
    // required section inside it.
    if (In(kRequiredSections, p)) Require(present, p);
    // An absent optional section is still walked, as an empty map. Its members keep their initial
    // values.
    ReadRecord(section, p, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    ReadText(map, key, path, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    // This branch has to come before the integer one: bool is an integral type too, and ReadInt
    // would refuse "true".
    ReadBool(map, key, path, out);
  } else if constexpr (std::is_integral_v<T>) {
    ReadInt(map, key, path, out);
  } else if constexpr (std::is_same_v<T, Duration>) {
    ReadDuration(map, key, path, out);
  } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
    ReadOffset(map, key, path, out);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    bool present = false;
    ReadTextList(map, key, path, out, present);
  } else {
    // The condition depends on T, so it fails only when a member of an unsupported type is
    // actually compiled.
    static_assert(sizeof(T) == 0, "no reader for this configuration member type");
  }
}

// Each described member from the key of its name (snake_case or lowerCamel).
template <class T>
void ReadRecord(const YAML::Node& map, const std::string& path, T& out) {
  // Lookup goes from member to key, so a key that matches no member is ignored without an error.
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto D) {
    ReadMember(map, D.name, path, out.*D.pointer);
  });
  // A second pass, because a text can be judged empty only after it has been read. Texts in nested
  // structs are checked by the ReadRecord call for that struct.
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto D) {
    using M = std::remove_cvref_t<decltype(out.*D.pointer)>;
    if constexpr (std::is_same_v<M, std::string>) {
      std::string p = Join(path, D.name);
      if (In(kRequiredTexts, p)) Require(!(out.*D.pointer).empty(), p);
    }
  });
}

Bootstrap Decode(const YAML::Node& root) {
  Bootstrap b;
  b.server.trusted_proxies = {"127.0.0.1", "::1"};  // kept when the key is absent
  ReadRecord(root, "", b);
  return b;
}

void ApplySecurityEnv(Security& s) {
  auto env = [](const char* name, std::string& field) {
    // An empty variable counts as unset and cannot blank a configured value. This runs after
    // placeholder expansion, so "${" in a variable stays literal.
    if (const char* v = std::getenv(name); v && *v) field = v;
  };
  env("QUORVEL_JWT_SECRET", s.jwt_secret);
  env("QUORVEL_ADMIN_PASSWORD", s.admin_password);
  env("QUORVEL_DATA_KEY", s.data_key);
  if (s.data_dir.empty()) s.data_dir = "./data";
}

void CheckSecurity(const Security& s) {
  // Empty secrets pass, here and for data_key below, because ResolveSecrets can fill them in
  // later.
  if (!s.admin_password.empty()) {
    try {
      CheckAdminPassword(s.admin_password);
    } catch (const Error& e) {
      Fail(fmt::format("security.admin_password: {}", e.message()));
    }
  }
  if (!s.data_key.empty() && secret::DecodeKey(s.data_key, kDataKeySize).empty())
    Fail("security.data_key: want 32 bytes written as 64 hexadecimal digits or base64");
}

Bootstrap Finish(YAML::Node merged) {
  // Lookups use this copy while merged is being rewritten, so the result does not depend on the
  // order of the walk. With a: "${b}" and b: "${c}", a becomes the literal text "${c}", not the
  // value of c.
  YAML::Node snapshot = YAML::Clone(merged);
  Substitute(merged, snapshot);
  Bootstrap b = Decode(merged);
  ApplySecurityEnv(b.security);
  CheckSecurity(b.security);
  return b;
}

}  // namespace

std::optional<std::chrono::nanoseconds> Server_HTTP::RequestTimeout() const {
  // Unset and zero differ: a missing timeout means one second, while "0s" or a negative one
  // returns no value.
  if (!timeout) return std::chrono::seconds(1);
  if (timeout->count() <= 0) return std::nullopt;
  return *timeout;
}

namespace {
std::chrono::milliseconds TimeoutOr10s(const Duration& d) {
  if (!d || d->count() <= 0) return std::chrono::seconds(10);
  // The cast drops fractions of a millisecond, so 0.0004s would become 0; it is raised to 1 ms.
  // Zero and negative settings have already been given the ten seconds.
  return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(*d));
}
}  // namespace

std::chrono::milliseconds Server::FirstByteTimeout() const { return TimeoutOr10s(first_byte_timeout); }
std::chrono::milliseconds Server::HeaderTimeout() const { return TimeoutOr10s(header_timeout); }

std::string Security::DataKeyBytes() const { return secret::DecodeKey(data_key, kDataKeySize); }

Bootstrap Load(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) Fail(fmt::format("stat {}: no such file or directory", path));
  std::vector<fs::path> files;
  if (fs::is_directory(st)) {
    for (const auto& e : fs::directory_iterator(path, ec)) {
      std::string name = e.path().filename().string();
      // Hidden entries and subdirectories are passed over, so the search does not descend.
      if (name.empty() || name[0] == '.' || e.is_directory()) continue;
      files.push_back(e.path());
    }
    // When the directory cannot be opened, the iterator starts at its end and the loop body never
    // runs; the reason is left in ec.
    if (ec) Fail(fmt::format("read directory {}: {}", path, ec.message()));
    // Directory order is unspecified, and later files override earlier ones, so sorting makes the
    // outcome repeatable. Names compare as text: "10-a.yaml" comes before "2-b.yaml", and the
    // latter wins.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  } else {
    files.push_back(path);
  }
  // Starts as a map because Merge adds keys to it. A directory with no files leaves it empty, and
  // Finish then fails on the missing "server" section.
  YAML::Node merged(YAML::NodeType::Map);
  for (const auto& f : files) {
    std::string name = f.filename().string();
    std::string format = FormatOf(name);
    // A file of another format stops the whole load instead of being skipped. Testing here refuses
    // it by name before it is opened.
    if (!IsDecodable(format)) Fail(fmt::format("unsupported key: {} format: {}", name, format));
    Merge(merged, DecodeText(ReadFile(f), name, format));
  }
  Bootstrap b = Finish(merged);
  // Logged at start; readers then see "release" or "debug" only.
  b.system_switch.bill_task_mode = BillTaskMode(b.system_switch);
  return b;
}

// The name supplies both the format and the prefix of error messages. Unlike Load, this leaves
// bill_task_mode as written, without normalising or logging it.
Bootstrap LoadFromString(const std::string& yaml, const std::string& name) {
  YAML::Node merged(YAML::NodeType::Map);
  Merge(merged, DecodeText(yaml, name, FormatOf(name)));
  return Finish(merged);
}

void CheckAdminPassword(const std::string& password) {
  // Both limits are inclusive and count bytes, so a two-byte letter counts twice.
  if (password.size() < 5 || password.size() > 30) throw ErrPasswordLen();
  // No white space and nothing above U+00FF (the account password rule).
  for (std::size_t i = 0; i < password.size();) {
    unsigned char c = static_cast<unsigned char>(password[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') throw ErrUserPasswordRegex();
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Two-byte UTF-8 sequences C2/C3 xx are U+0080..U+00FF; anything longer is above U+00FF.
    if ((c == 0xC2 || c == 0xC3) && i + 1 < password.size() &&
        (static_cast<unsigned char>(password[i + 1]) & 0xC0) == 0x80) {
      // Steps over both bytes of one character: C3 A9 passes because A9 & C0 is 80.
      i += 2;
      continue;
    }
    // Reached by longer sequences such as E2 82 AC, by a stray continuation byte, and by a C2 or
    // C3 that ends the text or lacks its second byte.
    throw ErrUserPasswordRegex();
  }
}

std::string BillTaskMode(const SystemSwitch& sw) {
  if (sw.bill_task_mode == "release") {
    log::Info("计费系统工作模式：正式");
    return "release";
  }
  if (sw.bill_task_mode == "debug") {
    log::Info("计费系统工作模式：调试");
    return "debug";
  }
  // Covers an empty mode as well as an unknown one. The returned value is itself a valid mode, so
  // passing it in again gives the same answer.
  log::Error("计费系统工作模式设定非法，将采用调试模式运行");
  return "debug";
}

void ResolveSecrets(Security& s) {
  // Applied again so that the environment wins even for a record that did not come through Finish;
  // repeating it on a loaded record changes nothing while the variables stay the same.
  ApplySecurityEnv(s);
  CheckSecurity(s);
  const fs::path dir = s.data_dir;
  auto keep = [&](std::string& field, const char* file, const std::function<std::string()>& gen) {
    // A secret that is already set wins, and its file is neither read nor created.
    if (!field.empty()) return;
    bool created = false;
    fs::path p = dir / file;
    try {
      field = secret::LoadOrCreate(p, gen, &created);
    } catch (const std::exception& e) {
      Fail(fmt::format("security: {}", e.what()));
    }
    if (created)
      log::Info("generated a secret and stored it", {{"file", p.string()}});
    else
      log::Info("using the stored secret", {{"file", p.string()}});
  };
  keep(s.jwt_secret, "jwt_secret", [] { return secret::HexEncode(secret::RandomBytes(32)); });
  keep(s.admin_password, "admin_password", [] { return secret::RandomAlnum(20); });
  // Hex text of kDataKeySize bytes is the 64-digit form that CheckSecurity accepts below.
  keep(s.data_key, "data_key", [] { return secret::HexEncode(secret::RandomBytes(kDataKeySize)); });
  // Values read back from the files obey the same rules as configured ones.
  CheckSecurity(s);
  // A key may arrive as hex or base64. Rewriting it gives later readers a single form, and
  // DataKeyBytes still decodes it to the same bytes. The check has to come first, since it refuses
  // a key that does not decode.
  s.data_key = secret::HexEncode(s.DataKeyBytes());
  // A short JWT secret only brings a warning; startup is not stopped here.
  if (s.jwt_secret.size() < 16) log::Warn("security.jwt_secret is shorter than 16 bytes");
}

}  // namespace qv::conf
