/*
 * Declares the plain structs that settings requests and replies are carried in, and the abstract
 * server that turns one into the other. Each struct is followed by a Boost.Describe line, which
 * lets generic code walk its members by name. A call enters as a Context and a filled request, and
 * the value returned is the reply. RegisterSystemServerHTTPServer ties the pure virtual methods to
 * routes, so an implementation is reached through the interface.
 */
#pragma once
// Messages of the admin settings API (package api.admin.system.v1).
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::system::v1 {

// The document travels inside a string, so decoding this request does not check its shape; that
// falls to whoever handles the key.
struct UpdateSystemRequest {
  std::string key;
  std::string value;  // the settings document as JSON text
};
// A member missing from this list still compiles but stays invisible to reflection, so each new
// field must be added in both places.
BOOST_DESCRIBE_STRUCT(UpdateSystemRequest, (), (key, value))

struct UpdateSystemResponse {
  std::string key;
  std::string value;
};
BOOST_DESCRIBE_STRUCT(UpdateSystemResponse, (), (key, value))

struct SystemRequest {
  std::string key;
};
BOOST_DESCRIBE_STRUCT(SystemRequest, (), (key))

struct EmailSrv {
  std::string host;
  // Text here, while PortProtocol holds its ports as numbers, so the two differ in JSON type.
  std::string port;
  std::string user;
  std::string pwd;
  std::string title;
};
BOOST_DESCRIBE_STRUCT(EmailSrv, (), (host, port, user, pwd, title))

struct Certificate {
  int32_t brand = 0;
  std::string platform_email;
  std::string zero_ssl_api;
  int32_t algorithm = 0;
  int32_t limit = 0;
  int32_t auto_renew_retry_times = 0;
  // The mixed spelling is also the described name, so renaming it means changing the list below
  // and the name seen by reflection.
  int32_t autoRenew_retry_interval = 0;
  bool renew = false;
};
BOOST_DESCRIBE_STRUCT(Certificate, (),
                      (brand, platform_email, zero_ssl_api, algorithm, limit, auto_renew_retry_times,
                       autoRenew_retry_interval, renew))

struct NsSrv {
  jsonx::List<std::string> domain_names;
  std::string remark;
};
BOOST_DESCRIBE_STRUCT(NsSrv, (), (domain_names, remark))

struct WhiteList {
  jsonx::List<std::string> ips;
};
BOOST_DESCRIBE_STRUCT(WhiteList, (), (ips))

struct Currency {
  int32_t coin = 0;
};
BOOST_DESCRIBE_STRUCT(Currency, (), (coin))

struct RechargeSrv {
  std::string app_id;
  std::string secret_key;
  int32_t exchange = 0;
  std::string exchange_fixed_json;
  std::string wallet_url;
};
BOOST_DESCRIBE_STRUCT(RechargeSrv, (), (app_id, secret_key, exchange, exchange_fixed_json, wallet_url))

struct PortProtocol {
  int32_t http_min = 0;
  int32_t http_max = 0;
  int32_t https_min = 0;
  int32_t https_max = 0;
};
BOOST_DESCRIBE_STRUCT(PortProtocol, (), (http_min, http_max, https_min, https_max))

// Defined in the API, carried by no route.
struct ExchangeFixed {
  std::string usdc_to_cny;
  std::string usdt_to_dollar;
};
BOOST_DESCRIBE_STRUCT(ExchangeFixed, (), (usdc_to_cny, usdt_to_dollar))

struct SystemResponse {
  // Sections are held by value, so one that is not filled is still present with empty strings and
  // zeros.
  EmailSrv email_srv;
  Certificate certificate;
  WhiteList white_list;
  NsSrv ns_srv;
  Currency currency;
  RechargeSrv recharge_srv;
  PortProtocol port_protocol;
};
BOOST_DESCRIBE_STRUCT(SystemResponse, (),
                      (email_srv, certificate, white_list, ns_srv, currency, recharge_srv, port_protocol))

struct EmailDebugRequest {
  // A Msg can be null, unlike the EmailSrv held by value in SystemResponse, so a handler must
  // allow for a request without these settings.
  jsonx::Msg<EmailSrv> email_srv;
  std::string email_addr;
  std::string category;  // accepted and ignored
};
BOOST_DESCRIBE_STRUCT(EmailDebugRequest, (), (email_srv, email_addr, category))

struct ConfigItemRequest {};
BOOST_DESCRIBE_STRUCT(ConfigItemRequest, (), ())

struct ConfigItemResponse {
  bool region = false;
  bool node = false;
  bool assigned_domain = false;
  bool currency = false;
  bool plan = false;
  bool recharge = false;
  bool ns_srv = false;
};
BOOST_DESCRIBE_STRUCT(ConfigItemResponse, (), (region, node, assigned_domain, currency, plan, recharge, ns_srv))

// Implemented by the admin settings service.
class SystemServerHTTPServer {
 public:
  virtual ~SystemServerHTTPServer() = default;
  virtual UpdateSystemResponse UpdateSystem(const Context& ctx, const UpdateSystemRequest& req) = 0;
  virtual SystemResponse ListSystem(const Context& ctx, const SystemRequest& req) = 0;
  virtual jsonx::Empty EmailDebug(const Context& ctx, const EmailDebugRequest& req) = 0;
  virtual ConfigItemResponse ConfigItem(const Context& ctx, const ConfigItemRequest& req) = 0;
};

// The four routes, in registration order.
std::vector<common::BoundRoute> RegisterSystemServerHTTPServer(SystemServerHTTPServer& srv);

}  // namespace qv::api::admin::system::v1
