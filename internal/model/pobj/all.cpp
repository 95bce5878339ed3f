/*
 * Turns the compile-time record list into table descriptions, collected once on first use.
 */
#include "internal/model/pobj/all.h"

#include <boost/mp11/algorithm.hpp>

namespace qv::pobj {

const std::vector<const data::Table*>& MigrationOrder() {
  static const std::vector<const data::Table*> order = [] {
    std::vector<const data::Table*> v;
    // mp_identity makes the loop construct empty tags, not whole records.
    boost::mp11::mp_for_each<boost::mp11::mp_transform<boost::mp11::mp_identity, MigrationRecords>>(
        [&](auto r) { v.push_back(&decltype(r)::type::Table()); });
    return v;
  }();
  return order;
}

}  // namespace qv::pobj
