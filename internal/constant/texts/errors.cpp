/*
 * Converts error reasons to names and back through the list given to BOOST_DESCRIBE_ENUM, so a
 * reason left out of it is unknown both ways.
 */
#include "internal/constant/texts/errors.h"

#include <boost/describe/enum_to_string.hpp>
#include <boost/mp11/algorithm.hpp>

namespace qv::errors {

const char* ErrorReasonName(ErrorReason r) noexcept { return boost::describe::enum_to_string(r, ""); }

int32_t ErrorReasonValue(std::string_view name) noexcept {
  int32_t out = -1;
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<ErrorReason>>([&](auto D) {
    if (name == D.name) out = static_cast<int32_t>(D.value);
  });
  return out;
}

}  // namespace qv::errors
