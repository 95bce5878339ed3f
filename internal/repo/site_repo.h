#pragma once
// The site store ("t_site", soft-deleted): every method joins the Context's transaction when one
// is open and sees live rows only, unless it says otherwise. A lookup that finds nothing answers
// an empty site (id 0). Database failures throw ErrorData.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/constant/errors.h"
#include "internal/model/entity/site.h"
#include "internal/model/entity/site_settings.h"
#include "internal/model/cmd/site.h"
#include "internal/model/cmd/site_settings.h"
#include "internal/data/db/data.h"
#include "pkg/jsonx/jsonx.h"
#include "internal/repo/user_repo.h"

namespace qv::repo {

using snowflake::SFID;

class SiteRepo {
 public:
  virtual ~SiteRepo() = default;

  // Validates the command (the domain loses its white space), inserts the row with version 1 and
  // the default settings documents. A live site of the domain: ErrorSiteExist (the database's
  // rule, so that of simultaneous creations one wins).
  // id 0 draws a new one; a creation run a second time passes the id the first run drew.
  virtual entity::Site Create(const Context& ctx, cmd::SiteCreateCmd c, snowflake::SFID id = 0) = 0;
  // Soft delete; id 0 ErrorParamIllegal, -1 ErrorIDIllegal.
  virtual void Delete(const Context& ctx, const cmd::DeleteSiteCmd& c) = 0;
  // The live site of lowest id with that CNAME host / domain.
  virtual entity::Site GetByAssignedCname(const Context& ctx, const std::string& cname) = 0;
  virtual entity::Site GetByDomain(const Context& ctx, const std::string& domain) = 0;
  virtual std::vector<entity::Site> GetByRegionID(const Context& ctx, SFID region_id) = 0;
  // An empty list matches no site.
  virtual std::vector<entity::Site> GetByRegionIDs(const Context& ctx, const std::vector<SFID>& region_ids) = 0;
  // Each list narrows the result only when it is not empty.
  virtual std::vector<entity::Site> GetByUserIDsAndSiteIDs(const Context& ctx, const std::vector<SFID>& user_ids,
                                                           const std::vector<SFID>& site_ids) = 0;
  virtual entity::Site GetSiteByID(const Context& ctx, SFID id) = 0;
  // Only id, domain, owner, CNAME host and assigned-domain id are read; an empty list reads nothing.
  virtual std::vector<entity::Site> GetSiteListByAssignDomain(const Context& ctx,
                                                              const std::vector<SFID>& assigned_domain_ids) = 0;
  // Deleted rows too; none: ErrorNotExists.
  virtual entity::Site GetUnscopedSiteByID(const Context& ctx, SFID id) = 0;

  // Group reads: a site holding its id, owner and that group's column only (ID 0 and "" when the
  // site does not exist).
  template <entity::SettingsRecord R>
  entity::Site GetSettings(const Context& ctx, SFID id) {
    return GetSettings(ctx, id, entity::SettingsOf<R>().stored);
  }

  // Validates the command; filters by ids, domain keyword, creation range and owners; the total
  // counts every match before paging. Newest first unless a sort key is given.
  virtual ListResult<entity::Site> Query(const Context& ctx, cmd::QuerySiteCmd c) = 0;
  // Id and domain of at most `limit` live sites whose id is above `after_id`, by id: a walk over
  // every site in pages that reads nothing else.
  virtual std::vector<std::pair<SFID, std::string>> DomainsAfter(const Context& ctx, SFID after_id, int64_t limit) = 0;

  // Group updates: the change merged into the stored document (entity::MergeSettingsDocument)
  // under a lock of the row held to the end of the Context's transaction; the row as stored after.
  // A site without a live row throws ErrorData.
  template <entity::SettingsRecord R>
  entity::Site UpdateSettings(const Context& ctx, const R& c) {
    std::string change;
    try {
      change = jsonx::ToJson(c, false);
    } catch (const std::exception&) {
      throw constant::ErrorJsonMarshal;
    }
    return UpdateSettings(ctx, c.id, change, entity::SettingsOf<R>().stored);
  }

  // value: cmd::kSiteSuspended or cmd::kSiteOnline.
  virtual void UpdateSiteDown(const Context& ctx, SFID id, int16_t value) = 0;
  virtual void UpdateSiteRegion(const Context& ctx, SFID id, SFID region_id) = 0;
  // f_version + 1 in one statement.
  virtual void UpdateSiteVersion(const Context& ctx, SFID id) = 0;
  // Raises f_version by one and answers the version to send (the value before), the row locked
  // to the end of the Context's transaction, so two changes never send one version; a rollback
  // gives the version back. 0 when no live site has that id.
  virtual int64_t TakeSiteVersion(const Context& ctx, SFID id) = 0;

 protected:
  virtual entity::Site GetSettings(const Context& ctx, SFID id, const entity::SettingsColumn& g) = 0;
  // change: the command's JSON.
  virtual entity::Site UpdateSettings(const Context& ctx, SFID id, const std::string& change,
                                      const entity::SettingsColumn& g) = 0;
};

std::unique_ptr<SiteRepo> NewSiteRepo(data::Data& data);

// Serialises the changes of one site: locks its row to the end of the Context's transaction
// (SQLite's write transactions are serial already).
void LockSiteRow(data::TransactionRepo& data, const Context& ctx, snowflake::SFID site_id);

}  // namespace qv::repo
