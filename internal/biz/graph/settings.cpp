/*
 * Wires the settings domain in dependency order: the store opens first with the data key, the
 * factory is built over it, and the use case over the factory.
 */
#include "internal/biz/graph/settings.h"

namespace qv::graph {

std::unique_ptr<Settings> BuildSettings(data::Data& data, const Clock& clock, SettingsOptions opts) {
  auto s = std::make_unique<Settings>();
  s->repo = repo::NewSystemRepo(data, std::move(opts.data_key));
  s->factory = std::make_unique<aggr::SystemFactory>(*s->repo, data, clock, std::move(opts.sinks), std::move(opts.mail));
  s->uc = std::make_unique<biz::SystemUseCase>(*s->factory, biz::TableConfigProbes(data));
  return s;
}

}  // namespace qv::graph
