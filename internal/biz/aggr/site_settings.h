#pragma once
// The settings groups' common road through the site aggregate, driven by the groups' table
// (entity/site_settings.h).
#include "internal/biz/aggr/site.h"
#include "internal/constant/errors.h"

namespace qv::aggr {

template <entity::SettingsRecord R>
void SiteBase::UpdateSettingsDO(const Context& ctx, const R& c) {
  constexpr const auto& g = entity::SettingsOf<R>();
  constexpr entity::NodePart part = g.node_part;
  static_assert(part != nullptr, "a group whose part needs more than the site has its own road");
  Change(
      ctx, c.id, {g.send_op, constant::ErrorExecNode},
      [&](const Context& tx) {
        f_.d_.sites.UpdateSettings(tx, c);
        return true;
      },
      [](const Context&, const entity::Site& s, entity::UpdateSiteConfigAtsCmd& d) { part(s, d); });
}

}  // namespace qv::aggr
