/*
 * Carries instructions to nodes over two routes. Most go through the message broker: a JSON
 * envelope is encoded once and published under a routing key per node, and the call returns after
 * the broker confirms. Connection setup and upgrades instead post straight to the agent's HTTP
 * port on the node, under time limits of their own. Connection setup tells a node which queue and
 * key to use, and the broker route relies on the same names. Lower-level failures are logged where
 * they occur and mostly reach the caller as the fixed error constants.
 */
#include "internal/repo/ats_repo.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "internal/constant/texts/errors.h"
#include "internal/model/pobj/site.h"
#include "internal/constant/errors.h"
#include "pkg/context/blocking.h"
#include "pkg/httpc/httpc.h"
#include "pkg/log/log.h"

namespace qv::repo {

namespace {

// The prefix is part of what nodes are told at connection setup. Nodes configured with another
// prefix would no longer match the keys published here.
constexpr std::string_view kRoutingPrefix = "varnik_";

std::string RoutingKey(snowflake::SFID id) { return std::string(kRoutingPrefix) + std::to_string(id); }

// An address as the host part of a URL: IPv6 literals in brackets.
std::string UrlHost(std::string_view host) {
  // "::1" becomes "[::1]", while a bracketed literal or a plain name stays as it is. Any colon
  // counts as IPv6, so the host must come without a port. Reading front() is fine because a found
  // colon proves the text is not empty.
  if (host.find(':') != std::string_view::npos && host.front() != '[') return fmt::format("[{}]", host);
  return std::string(host);
}

// The envelope {"instruct", "data"} and a line feed, written without HTML escaping.
template <class W>
std::string Envelope(std::string_view instruct, W&& write_data) {
  // The braces and keys are written as raw text, so write_data must write exactly one JSON value.
  // DumpSite, for example, gives {"instruct":"DumpSite","data":null}.
  std::string out;
  out.reserve(256);
  jsonx::Writer w(out, /*escape_html=*/false);
  w.Raw("{\"instruct\":");
  w.String(instruct);
  w.Raw(",\"data\":");
  write_data(w);
  w.Raw("}\n");
  return out;
}

// ---------------------------------------------------------------------------------------------
// The agent's HTTP client.

struct HttpAnswer {
  // A status other than 200 is still an ordinary answer here; the callers decide what it means.
  long status = 0;
  std::string body;
};

// A request to an agent: a JSON body, no body, or a file as the multipart part "file".
struct AgentRequest {
  // A file path takes precedence: when it is set, Do ignores the JSON body.
  std::string url;
  std::optional<std::string> json;
  std::string file_path;  // non-empty: multipart upload
  std::chrono::milliseconds timeout{0};
};

// Holds nothing but two limits that apply to every request; the overall timeout comes with each
// request, since an upload, an install and a plain call need different ones.
class AgentClient {
 public:
  AgentClient(std::chrono::milliseconds connect_timeout, size_t max_reply)
      : connect_timeout_(connect_timeout), max_reply_(max_reply) {}

  // On a context of its own, bounded by r.timeout (connecting by the connect timeout): the
  // caller's deadline never cuts an upload or an install half-way. Transport failures:
  // ErrorNewHttp (request not built), ErrorRequest (not sent / timed out), ErrorReadResponse
  // (reply not read).
  HttpAnswer Do(const AgentRequest& r) const {
    const Context own = Context::Background().WithTimeout(r.timeout);
    httpc::Request req;
    req.method = "POST";
    req.url = r.url;
    req.protocols = "http";
    req.timeout = r.timeout;
    req.connect_timeout = connect_timeout_;
    req.max_reply = max_reply_;
    if (!r.file_path.empty()) {
      req.upload = httpc::Upload{.field = "file", .path = r.file_path};
      req.headers = {"Expect:"};  // no 100-continue round trip
    } else {
      req.headers = {"Content-Type: application/json"};
      if (r.json) req.body = *r.json;
    }
    try {
      BlockingScope blocking;
      httpc::Response a = httpc::Do(own, req);
      return HttpAnswer{a.status, std::move(a.body)};
    } catch (const PlainError& e) {
      // The own context's end: the call's bound ran out.
      log::Error("请求节点失败", {{"err", e.what()}});
      throw constant::ErrorRequest;
    } catch (const httpc::Error& e) {
      // A transfer failure leaves the switch for the shared log and ErrorRequest below, the same
      // result as running out of time. The other kinds get their own error, so a caller can tell a
      // request that was never built from a reply that was not read.
      switch (e.kind()) {
        case httpc::Error::Kind::kBuild:
          log::Error("创建节点请求失败", {{"err", e.what()}});
          throw constant::ErrorNewHttp;
        case httpc::Error::Kind::kTooLarge:
          log::Error("读取节点响应失败", {{"err", e.what()}});
          throw constant::ErrorReadResponse;
        case httpc::Error::Kind::kTransfer:
          break;
      }
      log::Error("请求节点失败", {{"err", e.what()}});
      throw constant::ErrorRequest;
    }
  }

 private:
  std::chrono::milliseconds connect_timeout_;
  size_t max_reply_;
};

// The reply as JSON into out; a body that is not JSON is ErrorUnmarshal (an empty body too).
template <class T>
void DecodeReply(const std::string& body, T& out) {
  // Parsing and filling share the try, so a DecodeError from either becomes ErrorUnmarshal. A JSON
  // null is accepted and leaves out as the caller set it up.
  try {
    auto v = jsonx::Parse(body);
    if (!v.is_null()) jsonx::Read(v, out);
  } catch (const jsonx::DecodeError& e) {
    log::Error("解析节点响应失败", {{"err", e.what()}});
    throw constant::ErrorUnmarshal;
  }
}

// The plain error of an agent's refusal: message, ": ", the metadata as JSON.
PlainError Refusal(const std::string& message, const MetadataAts& metadata) {
  // With an empty message the text simply starts with ": ".
  return PlainError(message + ": " + jsonx::ToJson(metadata));
}

// ---------------------------------------------------------------------------------------------

class atsRepo final : public AtsRepo {
 public:
  // Members are set up in the order they are declared, and client_ reads opts_, so opts_ must stay
  // declared before it. The ats and mq settings are copied; the producer and the data handle are
  // references and must outlive the repo.
  atsRepo(const conf::Ats& ats, const conf::RabbitMQ& mq, const conf::Server& server, mq::MQProducer& producer,
          data::TransactionRepo& data, AtsOptions opts)
      : ats_(ats),
        mq_(mq),
        producer_(producer),
        data_(data),
        opts_(std::move(opts)),
        admin_port_(ListenerPort(server.admin_http.addr)),
        client_(opts_.connect_timeout, opts_.max_reply_bytes) {
    if (opts_.node_url.empty()) {
      log::Warn("rabbitMQ.node_url 未配置，节点使用 rabbitMQ.url 连接消息队列");
      opts_.node_url = mq_.url;
    }
    // An unusable port is only logged at this point, so broker instructions keep working.
    // ConnectionConfig, which needs the port, refuses later.
    if (admin_port_ == 0) log::Error(" 获取管理端端口失败", {{"addr", server.admin_http.addr}});
  }

  void CacheClearNode(const Context& ctx, const Nodes& nodes) override {
    // The data is the quoted two-character string "{}", not an empty object. ChangeStatus sends
    // the same.
    SendMQ(ctx, "CleanCacheForNode", [](jsonx::Writer& w) { w.String("{}"); }, nodes);
  }

  void CacheClearSite(const Context& ctx, const Nodes& nodes, const cmd::ClearSiteCacheCmd& c) override {
    SendMQ(ctx, "CleanCacheForSite", [&](jsonx::Writer& w) { jsonx::Write(w, c); }, nodes);
  }

  void ChangeStatus(const Context& ctx, const Nodes& nodes, int16_t is_start) override {
    // Rejecting other values first lets the choice below treat everything that is not a start as a
    // stop.
    if (is_start != cmd::kIsStart && is_start != cmd::kIsStop) throw constant::ErrorNodeStatus;
    SendMQ(ctx, is_start == cmd::kIsStart ? "Start" : "Stop", [](jsonx::Writer& w) { w.String("{}"); }, nodes);
  }

  void ConnectionConfig(const Context&, snowflake::SFID node_id, std::string_view address) override {
    // Missing settings are reported before anything is sent, each address setting with its own
    // error; an unknown admin port counts as a missing manager address.
    if (ats_.log_report_host.empty()) throw constant::ErrorReportLogHttpAddr;
    if (ats_.mgr_ip.empty()) throw constant::ErrorMgrIp;
    if (admin_port_ == 0) throw constant::ErrorMgrIp;
    repo::ConnectionConfig cfg;
    cfg.exchange_type = mq_.node_producer.exchange_type;
    // Without a domain the node is pointed at the manager IP and the admin port. With one, no port
    // is added, so the domain must answer on the default HTTP port or carry a port itself.
    if (ats_.mgr_domain.empty()) {
      cfg.heart_addr = fmt::format("http://{}:{}/api/v1/node/heartbeat", UrlHost(ats_.mgr_ip), admin_port_);
      cfg.report_upload_node_stat_addr = fmt::format("http://{}:{}/api/v1/node/report", UrlHost(ats_.mgr_ip), admin_port_);
    } else {
      cfg.heart_addr = fmt::format("http://{}/api/v1/node/heartbeat", ats_.mgr_domain);
      cfg.report_upload_node_stat_addr = fmt::format("http://{}/api/v1/node/report", ats_.mgr_domain);
    }
    cfg.mgr_ip = ats_.mgr_ip;
    // Queue name and routing key are the same text, "varnik_42" for node 42. SendMQ builds its
    // keys with the same function, and the two must stay in step for messages to arrive.
    cfg.queue_name = RoutingKey(node_id);
    cfg.rabbit_exchange_name = mq_.node_producer.exchange_name;
    cfg.rabbit_url = opts_.node_url;
    cfg.report_http_addr = fmt::format("http://{}/logs", ats_.log_report_host);
    cfg.routing_key = cfg.queue_name;
    // The body carries the broker credentials: neither it nor the reply is logged.
    AgentRequest r{.url = AgentUrl(address, "/connection/config"), .json = jsonx::ToJson(cfg),
                   .timeout = opts_.request_timeout};
    HttpAnswer a;
    ResultAts reply;
    // The reply is decoded before the status is looked at, so that the agent's message can be
    // logged when it refuses. A body that is not JSON therefore ends in ErrorSendNode even with
    // status 200.
    try {
      a = client_.Do(r);
      DecodeReply(a.body, reply);
    } catch (const Error& e) {
      log::Error("向节点发送初始化信息失败", {{"node", node_id}, {"err", e.message()}});
      throw constant::ErrorSendNode;
    }
    if (a.status != 200) {
      log::Error("向节点发送初始化信息失败", {{"node", node_id}, {"status", a.status}, {"message", reply.message}});
      throw constant::ErrorSendNode;
    }
  }

  void CreateSite(const Context& ctx, const Nodes& nodes, const jsonx::Raw& doc) override {
    // Malformed text throws before anything is published. The parsed value is dropped and the
    // original text is sent, which keeps key order and number spelling. SyncSiteConfig and
    // UpdateSite work the same way.
    CheckDocument(doc);
    SendMQ(ctx, "AddSite", [&](jsonx::Writer& w) { w.Raw(doc.json); }, nodes);
  }

  void DeleteSite(const Context& ctx, const Nodes& nodes, const cmd::DeleteSiteCmd& c) override {
    SendMQ(ctx, "RemoveSite", [&](jsonx::Writer& w) { jsonx::Write(w, c); }, nodes);
  }

  void DumpSite(const Context& ctx, const Nodes& nodes) override {
    SendMQ(ctx, "DumpSite", [](jsonx::Writer& w) { w.Null(); }, nodes);
  }

  void RecoverSite(const Context& ctx, const Nodes& nodes, const cmd::RecoverSiteCmd& c) override {
    SendMQ(ctx, "Recover", [&](jsonx::Writer& w) { jsonx::Write(w, c); }, nodes);
  }

  void SendCert(const Context& ctx, const Nodes& nodes, const cmd::SendCertAtsCmd& c) override {
    // Certificate data must stay out of the debug log, so only the instruction's name is logged
    // for each node.
    SendMQ(ctx, "SendTls", [&](jsonx::Writer& w) { jsonx::Write(w, c); }, nodes, /*loggable=*/false);
  }

  void SuspendedSite(const Context& ctx, const Nodes& nodes, const cmd::SuspendedSiteCmd& c) override {
    SendMQ(ctx, "Suspend", [&](jsonx::Writer& w) { jsonx::Write(w, c); }, nodes);
  }

  void Sync(const Context& ctx, const Nodes& nodes) override {
    // Each node receives its own record as data, so every one needs a separate envelope and
    // publish. A failure at the second of three nodes leaves the first one sent and the third
    // untouched.
    for (const auto& n : nodes) SendMQ(ctx, "SetConfig", [&](jsonx::Writer& w) { jsonx::Write(w, n); }, Nodes{n});
  }

  void SyncSiteConfig(const Context& ctx, const Nodes& nodes, const jsonx::Raw& doc) override {
    CheckDocument(doc);
    SendMQ(ctx, "UpdateSite", [&](jsonx::Writer& w) { w.Raw(doc.json); }, nodes);
  }

  // The version the document carries is stored by its sender once the broker confirmed it.
  void UpdateSite(const Context& ctx, const Nodes& nodes, const jsonx::Raw& doc) override {
    CheckDocument(doc);
    SendMQ(ctx, "PatchSite", [&](jsonx::Writer& w) { w.Raw(doc.json); }, nodes);
  }

  void Upgrade(const Context&, const Nodes& nodes, const cmd::UpgradeNodeCmd& c) override {
    auto flags = UpgradeFlags(c.UpgradeType);
    // Nodes are upgraded one after another, and a node that fails on all its addresses throws, so
    // the nodes behind it are not tried. The caller's context is not used; the client's own
    // timeouts bound the work.
    for (const auto& node : nodes) UpgradeNode(node, c.FileDir, flags);
  }

 private:
  // Encodes one envelope and publishes it to each node in order; returns once the broker has
  // confirmed every message, within the Context's time.
  template <class F>
  void SendMQ(const Context& ctx, std::string_view instruct, F&& write_data, const Nodes& nodes, bool loggable = true) {
    // write_data runs once, and every node receives the same bytes.
    std::string body = Envelope(instruct, write_data);
    std::vector<std::string> keys;
    std::vector<mq::Message> msgs;
    keys.reserve(nodes.size());
    msgs.reserve(nodes.size());
    for (const auto& n : nodes) {
      if (loggable)
        log::Debug(fmt::format("向节点：{}, ID: {}, 发送的json数据：{}", n.Name, n.ID, body));
      else
        log::Debug(fmt::format("向节点：{}, ID: {}, 发送指令：{}", n.Name, n.ID, instruct));
      keys.push_back(RoutingKey(n.ID));
    }
    // Messages are built only after keys is complete, and body and keys both live until PublishAll
    // returns, so a message may refer to them without copying.
    for (const auto& k : keys) msgs.push_back({body, k});
    try {
      // The whole batch is handed over in one call. On failure the log names just the first node,
      // or 0 for an empty list, and ErrorExecNode does not tell which nodes were reached.
      producer_.PublishAll(ctx, msgs);
    } catch (const std::exception& e) {
      log::Error(fmt::format("向节点{}发送数据失败：向Rabbit发送消息失败：{}", nodes.empty() ? 0 : nodes.front().ID, e.what()));
      throw constant::ErrorExecNode;
    }
  }

  // A site document must be one JSON value.
  static boost::json::value CheckDocument(const jsonx::Raw& doc) {
    if (doc.json.empty()) return nullptr;
    try {
      return jsonx::Parse(doc.json);
    } catch (const jsonx::DecodeError& e) {
      log::Error(fmt::format("处理向节点发送的数据失败：json序列化失败：{}", e.what()));
      throw constant::ErrorJsonMarshal;
    }
  }

  std::string AgentUrl(std::string_view address, std::string_view path) const {
    // The path must bring its own leading slash, as nothing separates it from the port.
    return fmt::format("http://{}:{}{}", UrlHost(address), ats_.node_http_port, path);
  }

  // Tries the node's public addresses in order until one takes the package and installs it.
  void UpgradeNode(const entity::Node& node, const std::string& file_dir, const std::vector<std::string>& flags) {
    // The file is checked once, but an error is thrown inside the loop, so it is logged and
    // remembered for each address like any other failure.
    std::optional<std::string> file_error = CheckReadable(file_dir);
    std::error_code size_error;
    const auto size = std::filesystem::file_size(file_dir, size_error);
    // The error_code overload does not throw. When the size cannot be read, 0 stands in for it and
    // the upload gets the plain request timeout.
    const auto upload_timeout = UploadTimeout(opts_, size_error ? 0 : size);
    // Keeps the latest failure alive beyond its handler. With two addresses, a failure on the
    // first is forgotten if the second succeeds; if both fail, the caller gets the second one's
    // error.
    std::exception_ptr last;
    for (const auto& address : cmd::SplitList(node.PublicIP)) {
      try {
        if (file_error) throw PlainError(*file_error);
        UpResultAts up;
        HttpAnswer a = client_.Do({.url = AgentUrl(address, "/dl/tmp/upload"), .file_path = file_dir,
                                   .timeout = upload_timeout});
        // Logged before decoding, so a reply that is not JSON can still be read in the log.
        LogReply(a);
        DecodeReply(a.body, up);
        if (a.status != 200) throw Refusal("", MetadataAts{});
        // An upload without an id cannot be installed: this address failed.
        if (up.id.empty()) throw constant::ErrorSync;
        // The id from the upload reply ties the install to that package. Both steps go to the same
        // address, and a failed install makes the next address start again with a fresh upload.
        UpdateInfoAts info{flags, true, up.id};
        HttpAnswer b = client_.Do({.url = AgentUrl(address, "/update"), .json = jsonx::ToJson(info),
                                   .timeout = opts_.install_timeout});
        LogReply(b);
        ResultAts reply;
        DecodeReply(b.body, reply);
        if (b.status != 200) throw Refusal(reply.message, reply.metadata);
        return;
      } catch (...) {
        last = std::current_exception();
        log::Error("节点升级失败", {{"node", node.ID}, {"address", address}});
      }
    }
    if (last) std::rethrow_exception(last);
  }

  // Opens and closes the file just to learn whether it can be read. The reason is returned as
  // text, leaving the caller to choose when to throw it.
  static std::optional<std::string> CheckReadable(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
      std::string err = fmt::format("open {}: {}", path, std::strerror(errno));
      log::Error(err);
      return err;
    }
    std::fclose(f);
    return std::nullopt;
  }

  static void LogReply(const HttpAnswer& a) {
    // At most the first 2048 bytes of a reply go into the log.
    log::Info("varnik response:" + a.body.substr(0, 2048));
  }

  const conf::Ats ats_;
  const conf::RabbitMQ mq_;
  mq::MQProducer& producer_;
  data::TransactionRepo& data_;
  AtsOptions opts_;
  int admin_port_;
  AgentClient client_;
};

}  // namespace

std::chrono::milliseconds UploadTimeout(const AtsOptions& opts, uintmax_t bytes) {
  // At least 1, so that a configured rate of 0 does not divide by zero.
  const uintmax_t rate = std::max<uintmax_t>(opts.upload_min_bytes_per_second, 1);
  // Adds the time the upload takes at the minimum rate. At 1000 bytes per second, 2500 bytes give
  // 2000 ms for the whole seconds and 500 ms for the remainder. Splitting it this way keeps a
  // large size from overflowing, as multiplying all the bytes by 1000 first could.
  return opts.request_timeout + std::chrono::milliseconds(bytes / rate * 1000 + bytes % rate * 1000 / rate);
}

std::vector<std::string> UpgradeFlags(std::string_view upgrade_type) {
  std::vector<std::string> out;
  // Items "1" and "3" give install_ats=true and install_ip_resource=true in that order. Unknown
  // items are skipped without an error, so the result can be empty.
  for (const auto& item : cmd::SplitList(upgrade_type)) {
    if (item == "1") out.emplace_back("install_ats=true");
    if (item == "2") out.emplace_back("install_varnik_golang=true");
    if (item == "3") out.emplace_back("install_ip_resource=true");
  }
  return out;
}

// Returns 0 when no usable port is found. ":8080" and "[::1]:8080" both give 8080, while a name
// without a colon gives 0.
int ListenerPort(std::string_view addr) {
  std::string_view port;
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find("]:");
    if (close == std::string_view::npos) return 0;
    port = addr.substr(close + 2);
  } else {
    size_t colon = addr.rfind(':');
    // More than one colon without brackets is refused, because in "::1:8080" the last group could
    // belong to the address as well as be a port.
    if (colon == std::string_view::npos || addr.substr(0, colon).find(':') != std::string_view::npos) return 0;
    port = addr.substr(colon + 1);
  }
  int value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is not a digit, so the end check is what rejects
  // "80a". "70000" fails the range, and a literal 0 is refused because 0 already means failure.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) return 0;
  return value;
}

std::unique_ptr<AtsRepo> NewAtsRepo(const conf::Ats& ats, const conf::RabbitMQ& rabbitMQ, const conf::Server& server,
                                    mq::MQProducer& producer, data::TransactionRepo& data, AtsOptions opts) {
  return std::make_unique<atsRepo>(ats, rabbitMQ, server, producer, data, std::move(opts));
}

}  // namespace qv::repo
