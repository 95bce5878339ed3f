#pragma once
// The site aggregate's view of the node messenger: the site instructions only, each sent to the
// listed nodes in order and ending at the first failed node (ErrorExecNode). Kept apart from
// repo::AtsRepo's header, whose instruction records share their names with the site commands.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/model/entity/node.h"
#include "internal/conf/conf.h"
#include "internal/data/db/data.h"
#include "internal/data/mq/producer.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::repo {
class AtsRepo;
}

namespace qv::aggr {

using SiteNodes = std::vector<entity::Node>;

class SiteMessenger {
 public:
  virtual ~SiteMessenger() = default;
  // "AddSite" with the creation document.
  virtual void AddSite(const Context& ctx, const SiteNodes& nodes, const jsonx::Raw& doc) = 0;
  // "PatchSite"; once every node has it, f_version of the document's site is raised by one (in
  // the Context's transaction when there is one).
  virtual void PatchSite(const Context& ctx, const SiteNodes& nodes, const jsonx::Raw& doc) = 0;
  // "UpdateSite" with the full document; the version is left alone.
  virtual void UpdateSite(const Context& ctx, const SiteNodes& nodes, const jsonx::Raw& doc) = 0;
  virtual void RemoveSite(const Context& ctx, const SiteNodes& nodes, snowflake::SFID site_id) = 0;
  virtual void Suspend(const Context& ctx, const SiteNodes& nodes, snowflake::SFID site_id) = 0;
  virtual void Recover(const Context& ctx, const SiteNodes& nodes, snowflake::SFID site_id) = 0;
  // "CleanCacheForSite" {"id", "method", "urls"}.
  virtual void CleanCache(const Context& ctx, const SiteNodes& nodes, snowflake::SFID site_id, int64_t method,
                          const jsonx::List<std::string>& urls) = 0;
  // Whether the broker connection is up now; a send may still fail.
  virtual bool Connected() const { return true; }
};

// Over the messenger, which must outlive the result. `connected` tells whether the broker
// connection is up (empty: always taken as up).
std::unique_ptr<SiteMessenger> NewSiteMessenger(repo::AtsRepo& ats, std::function<bool()> connected = {});
// Over a node messenger of its own (repo::NewAtsRepo over the producer and the database, which
// must outlive the result): for programs that build the site aggregate without the edge graph.
std::unique_ptr<SiteMessenger> NewSiteMessengerOver(const conf::Bootstrap& bc, mq::MQProducer& node_producer,
                                                    data::TransactionRepo& data, std::function<bool()> connected = {});

}  // namespace qv::aggr
