#pragma once
// Payloads of the node instructions that are not site documents.
#include <cstdint>
#include <string>

#include <boost/describe/class.hpp>

#include "pkg/jsonx/jsonx.h"

namespace qv::cmd {

struct DeleteSiteCmd {
  jsonx::Id id;
};
BOOST_DESCRIBE_STRUCT(DeleteSiteCmd, (), (id))

struct SuspendedSiteCmd {
  jsonx::Id id;
};
BOOST_DESCRIBE_STRUCT(SuspendedSiteCmd, (), (id))

struct RecoverSiteCmd {
  jsonx::Id id;
};
BOOST_DESCRIBE_STRUCT(RecoverSiteCmd, (), (id))

// Purge of a site's cache: method 1 the listed URLs, 2 everything.
struct ClearSiteCacheCmd {
  jsonx::Id id;
  int64_t method = 0;
  jsonx::List<std::string> urls;
};
BOOST_DESCRIBE_STRUCT(ClearSiteCacheCmd, (), (id, method, urls))

// The edge certificate of a site; the key travels only in this instruction.
struct SendCertAtsCmd {
  std::string cert;
  std::string domain;
  std::string key;
};
BOOST_DESCRIBE_STRUCT(SendCertAtsCmd, (), (cert, domain, key))

}  // namespace qv::cmd
