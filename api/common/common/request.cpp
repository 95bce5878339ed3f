/*
 * Finds headers by scanning the stored list in order; the views returned point into the request
 * and last no longer than its headers.
 */
#include "api/common/common/request.h"

#include "pkg/jsonx/form.h"

namespace qv::api::common {

using jsonx::IEquals;

std::string_view HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (IEquals(k, name)) return v;
  return {};
}

std::vector<std::string_view> HttpRequest::Headers(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : headers)
    if (IEquals(k, name)) out.emplace_back(v);
  return out;
}

// Tells a header sent empty from an absent one, which Header cannot.
bool HttpRequest::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (IEquals(k, name)) return true;
  return false;
}

}  // namespace qv::api::common
