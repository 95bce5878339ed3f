/*
 * Describes the wallet, recharge and rebate tables, each built on the first call of its own
 * Table() and shared afterwards. The three differ in what the database keeps unique: one live
 * wallet per user, one recharge per transaction id across live and deleted rows, and nothing for
 * rebates.
 */
#include "internal/model/pobj/wallet.h"

#include "internal/model/pobj/column.h"

namespace qv::pobj {

using namespace col;

const data::Table& Wallet::Table() {
  // Uniqueness works through f_deleted_at: live rows (7, 0) and (7, 0) collide, while a deleted
  // row with a nonzero time leaves room for a new wallet of user 7. f_balance and f_balance_warn
  // have no default, so an insert that omits them stores NULL rather than 0.
  static const data::Table t{
      .name = "t_wallet",
      .columns = {IdCol(), BigInt("f_user_id"),
                  Varchar("f_chain_json").Comment("用户钱包地址信息，json字符串"),
                  BigInt("f_balance").Comment("余额单位：分"),
                  BigInt("f_balance_warn").Comment("余额警告界限,单位：分"),
                  SmallInt("f_balance_warn_switch").NotNull().Default("2").Comment("余额警告开关"),
                  CreatedCol(), UpdatedCol(), DeletedCol()},
      .indexes = {Unique("i_t_wallet_f_user_id_f_deleted_at", {"f_user_id", "f_deleted_at"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

const data::Table& RechargeRecord::Table() {
  // The unique index leaves out f_deleted_at, so a soft-deleted recharge still blocks its
  // transaction id; this keeps one payment from being recorded twice. f_state also allows failed
  // (2) and pending (-1) rows, so a row alone does not prove that money arrived.
  static const data::Table t{
      .name = "t_recharge_record",
      .columns = {IdCol().Comment("唯一id"), BigInt("f_user_id").NotNull().Comment("用户id"),
                  BigInt("f_cost_access_id").NotNull().Comment("收支记录id"),
                  Varchar("f_quantity", 50).Comment("币种个数"), Varchar("f_chain", 50).Comment("链"),
                  Varchar("f_currency", 50).Comment("币种"), BigInt("f_amount").Comment("充值金额"),
                  Varchar("f_transaction_id", 200).NotNull().Comment("交易订单号ID"),
                  BigInt("f_actual_amount").Comment("实际上账金额,单位:分"),
                  Int("f_source").Comment("充值方式"), Varchar("f_rebate", 50).Comment("返点比率"),
                  Varchar("f_rate", 50).Comment("实际计算汇率"),
                  SmallInt("f_exchange").Comment("汇率获取方式，1系统汇率，2接口获取"),
                  SmallInt("f_state").Comment("状态，1:成功，2:失败，-1:交易处理中"),
                  BigInt("f_transaction_at").NotNull().Comment("交易时间"), CreatedCol(), UpdatedCol(),
                  DeletedCol()},
      // A second recharge with the same transaction id is refused by the unique index.
      .indexes = {Idx("i_t_recharge_record_f_user_id", {"f_user_id"}),
                  Unique("i_t_recharge_record_f_transaction_id", {"f_transaction_id"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

const data::Table& RechargeRebate::Table() {
  // The index is not unique, so a user may have several rebate rows as far as the database is
  // concerned. f_rebate accepts NULL, and a reader needs an answer for that case.
  static const data::Table t{
      .name = "t_recharge_rebate",
      .columns = {IdCol(), BigInt("f_user_id").NotNull(), Varchar("f_rebate"), Varchar("f_remark", 1024),
                  CreatedCol(), UpdatedCol(), DeletedCol()},
      // The name mentions f_deleted_at, but the index covers f_user_id alone.
      .indexes = {Idx("i_t_recharge_rebate_f_user_id_f_deleted_at", {"f_user_id"})},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

}  // namespace qv::pobj
