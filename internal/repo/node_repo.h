#pragma once
// The node registry ("t_node") and the nodes' last report and heartbeat, kept in memory.
#include <memory>
#include <string_view>
#include <vector>

#include "internal/model/entity/node.h"
#include "internal/model/cmd/node.h"
#include "internal/data/db/data.h"
#include "internal/repo/user_repo.h"
#include "pkg/clock/clock.h"

namespace qv::repo {

// Table reads see live rows unless said otherwise; a lookup that finds nothing answers an empty
// node (id 0). Store failures throw ErrorData; the command checks throw their own values.
class NodeRepo {
 public:
  virtual ~NodeRepo() = default;
  // Runs the create check on a copy; the id, rates and path come from c.NodeDefault (id 0: a new one).
  virtual entity::Node Create(const Context& ctx, cmd::CreateNodeCmd c) = 0;
  // Forgets the reports of these nodes (heartbeats stay).
  virtual void DelAtsInfo(const std::vector<snowflake::SFID>& ids) = 0;
  // Soft delete (0 ErrorIDRequired, -1 ErrorIDIllegal); the node's telemetry goes with it.
  virtual void Delete(const Context& ctx, snowflake::SFID id) = 0;
  virtual entity::Node Get(const Context& ctx, snowflake::SFID id) = 0;
  // The stored report and heartbeat; both empty unless a report is stored.
  virtual entity::NodeTelemetry GetAtsInfo(snowflake::SFID id) = 0;
  virtual std::vector<entity::Node> GetAutoSync(const Context& ctx) = 0;
  virtual entity::Node GetByName(const Context& ctx, std::string_view name) = 0;
  virtual std::vector<entity::Node> GetByRegionID(const Context& ctx, snowflake::SFID region_id) = 0;
  virtual std::vector<entity::Node> GetByRegionIDs(const Context& ctx, const std::vector<snowflake::SFID>& ids) = 0;
  // Deleted nodes included; an empty list makes no query.
  virtual std::vector<entity::Node> GetUnscopedNodeListByIDs(const Context& ctx,
                                                             const std::vector<snowflake::SFID>& ids) = 0;
  // Stored only for a live node posting from one of its own addresses (caller_ip as the listener
  // determined it); anything else is ErrorReportParam.
  virtual void Heartbeat(const Context& ctx, const cmd::HeartbeatNodeCmd& c, std::string_view caller_ip) = 0;
  virtual ListResult<entity::Node> Query(const Context& ctx, const cmd::QueryNodeCmd& c) = 0;
  // The first live node (by id) other than `except` holding the address as an item of its public
  // or private list.
  virtual entity::Node QueryIP(const Context& ctx, std::string_view address, snowflake::SFID except = 0) = 0;
  virtual void Report(const Context& ctx, const cmd::ReportNodeCmd& c, std::string_view caller_ip) = 0;
  // Runs the update check on a copy; writes the set values; returns them (id not filled).
  virtual entity::Node Update(const Context& ctx, cmd::UpdateNodeCmd c) = 0;
};

std::unique_ptr<NodeRepo> NewNodeRepo(data::Data& data, const Clock& clock);

// "%keyword%" whose own % and _ stay wildcards, alike on every engine.
data::Cond LikeKeyword(const data::Table& table, std::string_view column, std::string_view keyword);

}  // namespace qv::repo
