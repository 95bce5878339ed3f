#include "internal/biz/aggr/site_messenger.h"

#include "internal/repo/ats_repo.h"

namespace qv::aggr {

namespace {

class AtsSiteMessenger final : public SiteMessenger {
 public:
  AtsSiteMessenger(repo::AtsRepo& ats, std::function<bool()> connected)
      : ats_(ats), connected_(std::move(connected)) {}
  AtsSiteMessenger(std::unique_ptr<repo::AtsRepo> own, std::function<bool()> connected)
      : own_(std::move(own)), ats_(*own_), connected_(std::move(connected)) {}

  void AddSite(const Context& ctx, const SiteNodes& nodes, const jsonx::Raw& doc) override {
    ats_.CreateSite(ctx, nodes, doc);
  }
  void PatchSite(const Context& ctx, const SiteNodes& nodes, const jsonx::Raw& doc) override {
    ats_.UpdateSite(ctx, nodes, doc);
  }
  void UpdateSite(const Context& ctx, const SiteNodes& nodes, const jsonx::Raw& doc) override {
    ats_.SyncSiteConfig(ctx, nodes, doc);
  }
  void RemoveSite(const Context& ctx, const SiteNodes& nodes, snowflake::SFID site_id) override {
    ats_.DeleteSite(ctx, nodes, cmd::DeleteSiteCmd{site_id});
  }
  void Suspend(const Context& ctx, const SiteNodes& nodes, snowflake::SFID site_id) override {
    ats_.SuspendedSite(ctx, nodes, cmd::SuspendedSiteCmd{site_id});
  }
  void Recover(const Context& ctx, const SiteNodes& nodes, snowflake::SFID site_id) override {
    ats_.RecoverSite(ctx, nodes, cmd::RecoverSiteCmd{site_id});
  }
  void CleanCache(const Context& ctx, const SiteNodes& nodes, snowflake::SFID site_id, int64_t method,
                  const jsonx::List<std::string>& urls) override {
    ats_.CacheClearSite(ctx, nodes, cmd::ClearSiteCacheCmd{site_id, method, urls});
  }
  bool Connected() const override { return !connected_ || connected_(); }

 private:
  std::unique_ptr<repo::AtsRepo> own_;
  repo::AtsRepo& ats_;
  std::function<bool()> connected_;
};

}  // namespace

std::unique_ptr<SiteMessenger> NewSiteMessenger(repo::AtsRepo& ats, std::function<bool()> connected) {
  return std::make_unique<AtsSiteMessenger>(ats, std::move(connected));
}

std::unique_ptr<SiteMessenger> NewSiteMessengerOver(const conf::Bootstrap& bc, mq::MQProducer& node_producer,
                                                    data::TransactionRepo& data, std::function<bool()> connected) {
  return std::make_unique<AtsSiteMessenger>(
      repo::NewAtsRepo(bc.ats, bc.rabbitMQ, bc.server, node_producer, data, {.node_url = bc.rabbitMQ.node_url}),
      std::move(connected));
}

}  // namespace qv::aggr
