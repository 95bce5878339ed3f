#pragma once
// Deposit chains: the coins the wallet accepts on each chain, in coin order.
#include <span>
#include <string_view>

namespace qv::constant {

struct ChainCoins {
  std::string_view chain;
  std::span<const std::string_view> coins;
};

// "ETH" and "TRON", each with "USDT", "USDC". The order between chains means nothing.
std::span<const ChainCoins> Chain();
// Coins of a chain; empty for an unknown chain.
std::span<const std::string_view> ChainCoinsOf(std::string_view chain);
bool ChainAccepts(std::string_view chain, std::string_view coin);

}  // namespace qv::constant
