#pragma once
// The notice aggregate: renders money notices, keeps the fee-warning series, stores notices in
// the caller's transaction and mails some kinds once it commits.
#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/biz/aggr/system.h"
#include "internal/model/entity/news.h"
#include "internal/data/db/data.h"
#include "internal/repo/news_repo.h"
#include "internal/repo/user_repo.h"
#include "pkg/clock/clock.h"

namespace qv::aggr {

class NewsBase;

class NewsFactory {
 public:
  NewsFactory(repo::NewsRepo& news, repo::UserRepo& users, SystemFactory& system, data::TransactionRepo& tx,
              const Clock& clock)
      : news_(news), users_(users), system_(system), tx_(tx), clock_(clock) {}
  std::unique_ptr<NewsBase> NewNewsBase();

 private:
  friend class NewsBase;
  repo::NewsRepo& news_;
  repo::UserRepo& users_;
  SystemFactory& system_;
  data::TransactionRepo& tx_;
  const Clock& clock_;
  // One warning per user at a time passes the series rule.
  std::array<std::mutex, 64> series_locks_;
};

class NewsBase {
 public:
  explicit NewsBase(NewsFactory& f) : f_(f) {}

  // Records one notice inside the caller's transaction (a skipped warning returns the earlier one).
  // The mail of kinds 1, 2 and mailed warnings goes out after the commit; a refused or failed
  // mail is logged and never undoes the caller's work.
  entity::News AddDo(const Context& ctx, cmd::NewsCmd c);
  // Closes the user's fee-warning series.
  void CloseWarn(const Context& ctx, cmd::SFID user_id, int16_t kind);
  std::optional<entity::News> GetLateNewsByUserID(const Context& ctx, const cmd::NewsLateByUserIDGetCmd& c);
  repo::NewsList QueryDo(const Context& ctx, const cmd::NewsQueryCmd& c) { return f_.news_.Query(ctx, c); }
  void UpdateDo(const Context& ctx, const cmd::NewsUpdateCmd& c) { f_.news_.Update(ctx, c); }
  void DeleteDo(const Context& ctx, const cmd::NewsDeleteCmd& c) { f_.news_.Delete(ctx, c); }

 private:
  void newsEmail(const Context& ctx, const cmd::NewsAddCmd& add);
  NewsFactory& f_;
};

}  // namespace qv::aggr
