#pragma once
// Payloads of the node instructions that are not site documents.
#include <cstdint>
#include <string>

#include <boost/describe/class.hpp>

#include "internal/model/cmd/site.h"  // DeleteSiteCmd, SuspendedSiteCmd, RecoverSiteCmd, ClearSiteCacheCmd
#include "pkg/jsonx/jsonx.h"

namespace qv::cmd {

// The edge certificate of a site; the key travels only in this instruction.
struct SendCertAtsCmd {
  std::string cert;
  std::string domain;
  std::string key;
};
BOOST_DESCRIBE_STRUCT(SendCertAtsCmd, (), (cert, domain, key))

}  // namespace qv::cmd
