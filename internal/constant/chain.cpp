/*
 * Keeps the deposit chains and their coins in constant arrays, hands out views into them and
 * answers lookups by an exact, case-sensitive scan.
 */
#include "internal/constant/chain.h"

#include <algorithm>
#include <array>

namespace qv::constant {

namespace {
constexpr std::array<std::string_view, 2> kStableCoins = {"USDT", "USDC"};
constexpr std::array<ChainCoins, 2> kChains = {{{"ETH", kStableCoins}, {"TRON", kStableCoins}}};
}  // namespace

std::span<const ChainCoins> Chain() { return kChains; }

std::span<const std::string_view> ChainCoinsOf(std::string_view chain) {
  for (const auto& c : kChains)
    if (c.chain == chain) return c.coins;
  return {};
}

bool ChainAccepts(std::string_view chain, std::string_view coin) {
  // An unknown chain gives an empty span, so the search finds nothing and the answer is false.
  auto coins = ChainCoinsOf(chain);
  return std::find(coins.begin(), coins.end(), coin) != coins.end();
}

}  // namespace qv::constant
