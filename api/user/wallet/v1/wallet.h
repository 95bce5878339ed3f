/*
 * Defines the wallet messages and the interface behind the wallet routes. Reads take Empty, so a
 * handler has no wallet or user id in the message.
 */
#pragma once
// api.user.wallet.v1: the customer's balance, deposit addresses and low-balance warning.
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::user::wallet::v1 {

using jsonx::Empty;

struct WalletResponse {
  // Amounts are text, so arithmetic needs a conversion first, and an unset amount is an empty
  // string rather than 0.
  std::string balance;
  std::string arrears;
};
BOOST_DESCRIBE_STRUCT(WalletResponse, (), (balance, arrears))

struct WalletChain {
  std::string currency;
  std::string chain;
};
BOOST_DESCRIBE_STRUCT(WalletChain, (), (currency, chain))

struct WalletChainResponse {
  jsonx::List<WalletChain> wallets;
};
BOOST_DESCRIBE_STRUCT(WalletChainResponse, (), (wallets))

struct BalanceWarning {
  // The underscore is needed because switch is a C++ keyword; the description exposes the name
  // with it.
  bool switch_ = false;
  std::string balance;
};
BOOST_DESCRIBE_STRUCT(BalanceWarning, (), (switch_, balance))

class WalletServerHTTPServer {
 public:
  virtual ~WalletServerHTTPServer() = default;
  virtual WalletResponse Balance(const Context& ctx, const Empty& req) = 0;
  // Inside this class the method hides the struct of the same name, so naming the struct here
  // would need "struct WalletChain" or a qualified name.
  virtual WalletChainResponse WalletChain(const Context& ctx, const Empty& req) = 0;
  virtual Empty UpdateBalanceWarning(const Context& ctx, const BalanceWarning& req) = 0;
  // Returns the type that UpdateBalanceWarning accepts, so a setting can be read, changed and sent
  // back.
  virtual BalanceWarning GetBalanceWarning(const Context& ctx, const Empty& req) = 0;
};

std::vector<common::BoundRoute> RegisterWalletServerHTTPServer(WalletServerHTTPServer& srv);

}  // namespace qv::api::user::wallet::v1
