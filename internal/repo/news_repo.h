#pragma once
// The notice store.
#include <memory>
#include <vector>

#include "internal/model/pobj/news.h"
#include "internal/model/cmd/news.h"
#include "internal/data/db/data.h"
#include "pkg/clock/clock.h"

namespace qv::repo {

struct NewsList {
  std::vector<pobj::News> list;
  int64_t total = 0;
};

class NewsRepo {
 public:
  virtual ~NewsRepo() = default;
  virtual pobj::News Add(const Context& ctx, cmd::NewsAddCmd c) = 0;
  virtual void Delete(const Context& ctx, const cmd::NewsDeleteCmd& c) = 0;
  virtual NewsList Query(const Context& ctx, cmd::NewsQueryCmd c) = 0;
  // Sets the series position when given, and the update time (the read mark) always.
  virtual void Update(const Context& ctx, const cmd::NewsUpdateCmd& c) = 0;
};

std::unique_ptr<NewsRepo> NewNewsRepo(data::Data& data, const Clock& clock);

}  // namespace qv::repo
