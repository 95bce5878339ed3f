/*
 * Declares a recharge request, the abstract server that handles it and the function that makes its
 * route; the reply is Empty.
 */
#pragma once
// api.admin.wallet.v1: an administrator's recharge of a customer's wallet.
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::wallet::v1 {

using jsonx::Empty;

struct RechargeRequest {
  std::string user_id;
  // Text, not a number, so a decimal such as 0.10 keeps its exact digits until the handler parses
  // it.
  std::string amount;
};
BOOST_DESCRIBE_STRUCT(RechargeRequest, (), (user_id, amount))

class WalletServerHTTPServer {
 public:
  virtual ~WalletServerHTTPServer() = default;
  virtual Empty RechargeWallet(const Context& ctx, const RechargeRequest& req) = 0;
};

std::vector<common::BoundRoute> RegisterWalletServerHTTPServer(WalletServerHTTPServer& srv);

}  // namespace qv::api::admin::wallet::v1
