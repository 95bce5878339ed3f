/*
 * Keeps regions consistent with the sites, nodes, plans and DNS records that depend on them.
 * Creation and update check for conflicts first, then write in one transaction, which also moves
 * the default flag so that one region keeps it. A changed domain yields a new CNAME, and the DNS
 * records follow before the region row is written. Store failures wrapped by AsData are logged and
 * reach the caller as ErrorData, while refusals keep their own errors.
 */
#include "internal/biz/aggr/region.h"

#include "internal/constant/errors.h"
#include "internal/constant/texts/errors.h"
#include "internal/model/entity/plan_constant.h"
#include "pkg/domain/domain.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

// The project's own errors carry a separate text for the log; other exceptions offer only what().
std::string LogText(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

// Runs a store step, answering its failure as ErrorData.
template <class F>
auto AsData(const char* what, F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    // The cause survives only in this log line. Every std::exception is replaced, including the
    // project's specific errors, so a refusal the caller should recognise must be thrown outside
    // AsData.
    log::Error(what, {{"err", LogText(e)}});
    throw constant::ErrorData;
  }
}

}  // namespace

entity::Region RegionBase::Get(const Context& ctx, SFID id) {
  auto r = regions_.Get(ctx, cmd::GetRegionCmd{id});
  // The repository answers a missing region with ID 0.
  if (r.ID == 0) throw constant::ErrorRegionNotFound;
  return r;
}

entity::Region RegionBase::Create(const Context& ctx, cmd::CreateRegionCmd c) {
  // Stays outside AsData so that its refusal reaches the caller unchanged.
  sites_.RefuseUsedBySite(ctx, c.RegionDomain);
  entity::Region out;
  AsData("创建区域失败", [&] {
    data_.ExecTx(ctx, [&](const Context& tx) {
      auto current = regions_.GetDefault(tx);
      if (!current) {
        c.IsDefaultRegion = cmd::kRegionDefault;
      } else if (c.IsDefaultRegion == cmd::kRegionDefault) {
        // The old default gives up the flag before the new region is inserted, in the same
        // transaction, so two defaults are never committed together.
        regions_.Update(tx, cmd::UpdateRegionCmd{.ID = current->ID, .IsDefaultRegion = cmd::kRegionNotDefault});
      }
      c.RegionID = snowflake::Generate();
      c.RegionCName = domain::GenCname(c.RegionDomain);
      out = regions_.Create(tx, c);
    });
  });
  return out;
}

void RegionBase::UpdateRegion(const Context& ctx, cmd::UpdateRegionCmd c) {
  if (!regions_.IsExisted(ctx, c.ID)) throw constant::ErrorRegionNotFound;
  if (!c.RegionName.empty()) {
    auto same = regions_.GetByName(ctx, c.RegionName);
    // Comparing ids lets a region resubmit its own name; the domain check below works the same
    // way. Empty fields skip their check.
    if (same.ID != 0 && same.ID != c.ID) throw constant::ErrorRegionNameRepeat;
  }
  if (!c.RegionDomain.empty()) {
    auto same = regions_.GetByDomain(ctx, c.RegionDomain);
    if (same.ID != 0 && same.ID != c.ID) throw constant::ErrorRegionDomainRepeat;
  }
  data_.ExecTx(ctx, [&](const Context& tx) {
    if (c.IsDefaultRegion == cmd::kRegionDefault) {
      auto current = AsData("读取默认区域失败", [&] { return regions_.GetDefault(tx); });
      if (!current) throw constant::ErrorData;
      AsData("更新默认区域失败", [&] {
        // This also runs when the region already is the default: its flag is cleared here and set
        // again by the final update.
        regions_.Update(tx, cmd::UpdateRegionCmd{.ID = current->ID, .IsDefaultRegion = cmd::kRegionNotDefault});
      });
    } else if (c.IsDefaultRegion == cmd::kRegionNotDefault) {
      auto current = AsData("读取默认区域失败", [&] { return regions_.GetDefault(tx); });
      // The flag cannot simply be dropped, as that would leave no default. It moves only when
      // another region is made the default.
      if (!current || current->ID == c.ID) throw constant::ErrorNotDefault;
    }
    if (!c.RegionDomain.empty()) {
      auto stored = regions_.Get(tx, cmd::GetRegionCmd{c.ID});
      // An unchanged domain skips the site check, the new CNAME and all DNS work.
      if (c.RegionDomain != stored.Domain) {
        sites_.RefuseUsedBySite(tx, c.RegionDomain);
        c.RegionCName = domain::GenCname(c.RegionDomain);
        // Needs the new CNAME set just above and the row as it was before the update, since the
        // old label is taken from it.
        UpdateRegionCnameHandler(tx, stored, c);
      }
    }
    AsData("更新区域失败", [&] { regions_.Update(tx, c); });
  });
}

void RegionBase::UpdateRegionCnameHandler(const Context& tx, const entity::Region& stored,
                                          const cmd::UpdateRegionCmd& c) {
  auto nodes = nodes_.NewNodeBase()->GetNodeListByRegionID(tx, stored.ID);
  // A region without nodes needs no record changes, so the label is not even parsed.
  if (nodes.empty()) return;
  const std::string old_label = stored.GetRegionTRD();
  const auto new_label = domain::GetTRD(c.RegionCName);
  if (!new_label) throw constant::ErrorSiteDomainParse;
  try {
    dns_.NewLinkBase().UpdateRegionDomainName(
        tx, cmd::DNSRecordLinkUpdateCmd{.Condition = {.Name = old_label, .Domain = stored.Domain},
                                        .Update = {.Name = *new_label, .Domain = c.RegionDomain}});
  } catch (const std::exception& e) {
    log::Error("更新区域域名的解析记录失败", {{"region", stored.ID}, {"err", LogText(e)}});
    throw constant::ErrorUpdateRegionCnameHandle;
  }
}

entity::Region RegionBase::Del(const Context& ctx, SFID id, repo::SiteRepo& sites, const PlanFactory& plans) {
  auto region = Get(ctx, id);
  if (region.IsDefaultRegion()) throw constant::ErrorNotDefault;
  if (!AsData("读取区域站点失败", [&] { return sites.GetByRegionID(ctx, id); }).empty())
    throw constant::ErrorIsUsedBySite;
  if (!nodes_.NewNodeBase()->GetNodeListByRegionID(ctx, id).empty()) throw constant::ErrorIsUsedByNode;
  auto bound = AsData("读取区域套餐失败", [&] { return plans.NewPlanBase()->QueryByRegion(ctx, id); });
  // Plans of every region (region 0) come with the answer; only plans of this region hold it.
  for (const auto& p : bound.list)
    if (p.RegionID == id && p.Type != constant::PlanFree) throw constant::ErrorIsUsedByPlan;
  AsData("删除区域失败", [&] { regions_.Delete(ctx, cmd::DeleteRegionCmd{id}); });
  // The region as it was read before the deletion.
  return region;
}

}  // namespace qv::aggr
