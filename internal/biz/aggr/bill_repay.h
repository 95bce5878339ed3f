#pragma once
// Repayment of arrears: the overdue flow lines of a customer are paid from the wallet, one
// transaction per site, newest line first; fully repaid sites get their earlier plans back.
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/biz/aggr/bill_run.h"

namespace qv::aggr {

class BillRepayCmd;

class BillRepayFactory {
 public:
  explicit BillRepayFactory(BillDeps deps) : d_(deps) {}
  std::unique_ptr<BillRepayCmd> NewBillRepayCmd();

 private:
  friend class BillRepayCmd;
  BillDeps d_;
  // One repayment per customer at a time, so two never pay the same line.
  std::array<std::mutex, 64> user_locks_;
};

class BillRepayCmd {
 public:
  explicit BillRepayCmd(BillRepayFactory& f) : f_(f), d_(f.d_) {}

  void RepayOverdueBill(const Context& ctx, SFID user_id);
  Amount RepayUser(const Context& ctx, const entity::User& user);
  Amount CleanOverdueSite(const Context& ctx, SFID user_id, const entity::Site& site,
                          const std::vector<repo::BillSubdomainDetail>& lines);
  void RecoverHangUpAllSites(const Context& ctx, SFID user_id);

 private:
  Amount repayBill(const Context& ctx, SFID user_id, const entity::Site& site, const repo::BillSubdomainDetail& line);

  BillRepayFactory& f_;
  BillDeps& d_;
};

}  // namespace qv::aggr
