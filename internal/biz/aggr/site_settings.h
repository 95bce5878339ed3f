#pragma once
// The settings groups' common road through the site aggregate, driven by the groups' table
// (entity/site_settings.h).
#include "internal/biz/aggr/site.h"

namespace qv::aggr {

template <entity::SettingsRecord R>
void SiteBase::UpdateSettingsDO(const Context& ctx, const R& c) {
  constexpr const auto& g = entity::SettingsOf<R>();
  constexpr entity::NodePart part = g.node_part;
  static_assert(part != nullptr, "a group whose part needs more than the site has its own road");
  StoreAndSend(ctx, c.id, g.send_op, [&] { f_.d_.sites.UpdateSettings(ctx, c); },
               [](const entity::Site& s, entity::UpdateSiteConfigAtsCmd& d) { part(s, d); });
}

}  // namespace qv::aggr
