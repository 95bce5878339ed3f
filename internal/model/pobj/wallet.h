/*
 * Carries wallet, recharge and rebate rows, linked by UserID. Balances are whole cents, while
 * quantities, rates and rebates are text that has to be parsed before any arithmetic.
 */
#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// A customer's prepaid wallet; amounts in cents.
struct Wallet {
  int64_t ID = 0;
  int64_t UserID = 0;
  std::string ChainJSON;
  // Whole cents: 1250 stands for 12.50, so converting for display belongs at the edge and sums
  // stay in integers.
  int64_t Balance = 0;
  int64_t BalanceWarn = 0;
  int16_t BalanceWarnSwitch = 2;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(Wallet, (),
                      (ID, UserID, ChainJSON, Balance, BalanceWarn, BalanceWarnSwitch, CreatedAt, UpdatedAt,
                       DeletedAt))

// One credited recharge; TransactionID is unique.
struct RechargeRecord {
  int64_t ID = 0;
  int64_t UserID = 0;
  int64_t CostAccessID = 0;
  std::string Quantity;
  std::string Chain;
  std::string Currency;
  int64_t Amount = 0;
  // An empty string is still a value to the unique index, so two records left without an id would
  // collide.
  std::string TransactionID;
  // The amount actually credited, in cents, kept apart from Amount.
  int64_t ActualAmount = 0;
  int32_t Source = 0;
  std::string Rebate;
  std::string Rate;
  int16_t Exchange = 0;
  // 1 is success, 2 failure and -1 pending; the initial 0 is none of these, so set it before
  // saving.
  int16_t State = 0;
  int64_t TransactionAt = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(RechargeRecord, (),
                      (ID, UserID, CostAccessID, Quantity, Chain, Currency, Amount, TransactionID,
                       ActualAmount, Source, Rebate, Rate, Exchange, State, TransactionAt, CreatedAt,
                       UpdatedAt, DeletedAt))

// A customer's recharge rebate in percent, as decimal text.
struct RechargeRebate {
  int64_t ID = 0;
  int64_t UserID = 0;
  std::string Rebate;
  std::string Remark;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(RechargeRebate, (), (ID, UserID, Rebate, Remark, CreatedAt, UpdatedAt, DeletedAt))

}  // namespace qv::pobj
