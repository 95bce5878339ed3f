#pragma once
// The node messenger: instructions to the edge nodes on the node exchange (one publish per node,
// routing key "varnik_" + id) and the HTTP calls to the agent on a node (connection set-up,
// package upload and install).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "internal/model/entity/node.h"
#include "internal/model/cmd/ats.h"
#include "internal/model/cmd/node.h"
#include "internal/conf/conf.h"
#include "internal/data/db/data.h"
#include "internal/data/mq/producer.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::repo {

using Nodes = std::vector<entity::Node>;

// A site document for the nodes (built by the site side), encoded without HTML escaping.
template <class T>
jsonx::Raw AtsDocument(const T& doc) {
  return jsonx::Raw{jsonx::ToJson(doc, /*escape_html=*/false)};
}

// Every operation throws an error value; node lists are served in order and the first failed
// node ends the call (the nodes before it keep what they got).
class AtsRepo {
 public:
  virtual ~AtsRepo() = default;
  virtual void CacheClearNode(const Context& ctx, const Nodes& nodes) = 0;
  virtual void CacheClearSite(const Context& ctx, const Nodes& nodes, const cmd::ClearSiteCacheCmd& c) = 0;
  // is_start 1 "Start", 2 "Stop"; any other value ErrorNodeStatus and nothing sent.
  virtual void ChangeStatus(const Context& ctx, const Nodes& nodes, int16_t is_start) = 0;
  // POSTs the connection settings to the agent at one address of the node. Agent calls take
  // their own bounds (AtsOptions), not the context's deadline.
  virtual void ConnectionConfig(const Context& ctx, snowflake::SFID node_id, std::string_view address) = 0;
  virtual void CreateSite(const Context& ctx, const Nodes& nodes, const jsonx::Raw& create_site_doc) = 0;
  virtual void DeleteSite(const Context& ctx, const Nodes& nodes, const cmd::DeleteSiteCmd& c) = 0;
  virtual void DumpSite(const Context& ctx, const Nodes& nodes) = 0;
  virtual void RecoverSite(const Context& ctx, const Nodes& nodes, const cmd::RecoverSiteCmd& c) = 0;
  virtual void SendCert(const Context& ctx, const Nodes& nodes, const cmd::SendCertAtsCmd& c) = 0;
  virtual void SuspendedSite(const Context& ctx, const Nodes& nodes, const cmd::SuspendedSiteCmd& c) = 0;
  // "SetConfig" to each node with its own node document.
  virtual void Sync(const Context& ctx, const Nodes& nodes) = 0;
  virtual void SyncSiteConfig(const Context& ctx, const Nodes& nodes, const jsonx::Raw& update_site_doc) = 0;
  // "PatchSite", then the version of the site named by the document's "id" is raised by one.
  virtual void UpdateSite(const Context& ctx, const Nodes& nodes, const jsonx::Raw& update_site_doc) = 0;
  // Uploads c.FileDir to each node's agent and has it installed with the flags of c.UpgradeType.
  virtual void Upgrade(const Context& ctx, const Nodes& nodes, const cmd::UpgradeNodeCmd& c) = 0;
};

// Agent calls run on a context of their own: the caller's deadline does not cut them, these
// bounds do.
struct AtsOptions {
  // The broker URL handed to the agents (rabbitMQ.node_url); empty: rabbitMQ.url, with a warning.
  std::string node_url;
  std::chrono::milliseconds connect_timeout{3000};
  // The connection set-up.
  std::chrono::milliseconds request_timeout{10000};
  // A package upload may take request_timeout plus its size at this rate (a slow link).
  size_t upload_min_bytes_per_second = 16 << 10;
  // The install call: the agent answers once the installation has run.
  std::chrono::milliseconds install_timeout{300000};
  // Largest agent reply read.
  size_t max_reply_bytes = 1 << 20;
};

// The time an upload of `bytes` may take under `opts`.
std::chrono::milliseconds UploadTimeout(const AtsOptions& opts, uintmax_t bytes);

// The producer must be bound to rabbitMQ.node_producer's exchange; it and data outlive the messenger.
// The configuration sections are copied.
std::unique_ptr<AtsRepo> NewAtsRepo(const conf::Ats& ats, const conf::RabbitMQ& rabbitMQ, const conf::Server& server,
                                    mq::MQProducer& producer, data::TransactionRepo& data, AtsOptions opts = {});

// Agent-facing records.
struct ConnectionConfig {
  std::string exchange_type;
  std::string heart_addr;
  std::string mgr_ip;
  std::string queue_name;
  std::string rabbit_exchange_name;
  std::string rabbit_url;
  std::string report_http_addr;
  std::string report_upload_node_stat_addr;
  std::string routing_key;
};
BOOST_DESCRIBE_STRUCT(ConnectionConfig, (),
                      (exchange_type, heart_addr, mgr_ip, queue_name, rabbit_exchange_name, rabbit_url,
                       report_http_addr, report_upload_node_stat_addr, routing_key))

struct MetadataAts {
  std::string describe;
  std::string path;
  std::string reason_code;
};
BOOST_DESCRIBE_STRUCT(MetadataAts, (), (describe, path, reason_code))

struct ResultAts {
  int64_t code = 0;
  std::string reason;
  std::string message;
  MetadataAts metadata;
};
BOOST_DESCRIBE_STRUCT(ResultAts, (), (code, reason, message, metadata))

struct UpResultAts {
  std::string url;
  std::string id;
};
BOOST_DESCRIBE_STRUCT(UpResultAts, (), (url, id))

struct UpdateInfoAts {
  std::vector<std::string> env;
  bool require_detail_output = true;
  std::string upload_id;
};
BOOST_DESCRIBE_STRUCT(UpdateInfoAts, (), (env, require_detail_output, upload_id))

// The upgrade flags of an upgrade_type list: "1" install_ats, "2" install_varnik_golang, "3"
// install_ip_resource, in item order; other items are dropped.
std::vector<std::string> UpgradeFlags(std::string_view upgrade_type);

// The port of a listener address ("host:8001", ":8001", "[::]:8001", "[::1]:8001"); 0 when it has
// none or it is not a port number.
int ListenerPort(std::string_view addr);

}  // namespace qv::repo
