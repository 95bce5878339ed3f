#pragma once
// The nine settings groups of a site as typed rows (site_settings.def): the store, the aggregate,
// the use case and the services walk them instead of spelling each group out; a group is named by
// its record type.
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "internal/model/cmd/site_settings.h"
#include "internal/model/entity/site_ats.h"
#include "internal/model/pobj/site.h"

namespace qv::entity {

// Where a group's document is stored.
struct SettingsColumn {
  std::string_view column;
  std::string pobj::Site::*member;
};

using NodePart = UpdateSiteConfigAtsCmd& (*)(const Site&, UpdateSiteConfigAtsCmd&);

// R: the change command, which is also the stored document and what a read answers.
// ReadCmd: the read command, whose check answers a read without a site id.
template <class R, class ReadCmd>
struct SettingsGroup {
  using Record = R;
  using Read = ReadCmd;
  SettingsColumn stored;
  std::string_view document;  // named in the log line of a document that does not decode
  std::string_view send_op;   // names a failed send in the log
  NodePart node_part;         // nullptr: the part needs the plan limits too (cache)
};

// The rows of site_settings.def.
inline constexpr std::tuple kSettingsGroups{
#define QV_SITE_SETTINGS(Record, ReadCmd, column, Member, document, send_op, node_part, ...) \
  SettingsGroup<cmd::Record, cmd::ReadCmd>{{column, &pobj::Site::Member}, document, send_op, node_part},
#include "internal/constant/site_settings.def"
#undef QV_SITE_SETTINGS
};

namespace detail {
template <class R, std::size_t... I>
constexpr std::size_t SettingsIndex(std::index_sequence<I...>) {
  std::size_t found = sizeof...(I);
  ((std::is_same_v<typename std::tuple_element_t<I, std::remove_cv_t<decltype(kSettingsGroups)>>::Record, R>
        ? (found = I, 0)
        : 0),
   ...);
  return found;
}
}  // namespace detail

// The row of the group whose record is R.
template <class R>
constexpr const auto& SettingsOf() {
  constexpr auto n = std::tuple_size_v<std::remove_cv_t<decltype(kSettingsGroups)>>;
  constexpr std::size_t i = detail::SettingsIndex<R>(std::make_index_sequence<n>{});
  static_assert(i < n, "not a settings group");
  return std::get<i>(kSettingsGroups);
}

template <class R>
concept SettingsRecord =
    detail::SettingsIndex<R>(std::make_index_sequence<std::tuple_size_v<std::remove_cv_t<decltype(kSettingsGroups)>>>{}) <
    std::tuple_size_v<std::remove_cv_t<decltype(kSettingsGroups)>>;

// Calls f(row) for every group, in the table's order.
template <class F>
constexpr void ForEachSettings(F&& f) {
  std::apply([&](const auto&... g) { (f(g), ...); }, kSettingsGroups);
}

}  // namespace qv::entity
