#pragma once
#include <cstdint>
#include <string>

#include "internal/model/pobj/user.h"
#include "internal/model/pobj/wallet.h"

namespace qv::entity {

// The stored account plus values that are never stored: the login token handed out by a login,
// and the wallet balance and arrears (cents) filled by the administrators' account list.
struct User : pobj::User {
  User() = default;
  explicit User(pobj::User u) : pobj::User(std::move(u)) {}

  std::string Token;
  pobj::Wallet Wallet;
  int64_t Arrears = 0;
};

using LoginLog = pobj::LoginLog;
using UserOperationLog = pobj::UserOperationLog;

}  // namespace qv::entity
