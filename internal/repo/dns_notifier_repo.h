#pragma once
// The DNS change notice: every change of a zone or link record names its record set on the DNS
// exchange (empty routing key) for the authoritative DNS service, which reads the set's current rows
// itself.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "internal/data/db/data.h"
#include "internal/data/mq/producer.h"
#include "pkg/context/context.h"

namespace qv::repo {

enum DNSCmd : int32_t { DNSCmdSet = 1, DNSCmdDel = 2 };
enum DNSDataSource : int32_t { DNSDataOrigin = 1, DNSDataLink = 2 };

struct DNSNoticeInfo {
  std::string Type;  // the stored type name ("A", "CNAME", ...)
  std::string Name;
  std::string Domain;
  DNSDataSource DataSource = DNSDataOrigin;
};

struct DNSNoticeEvent {
  DNSCmd Cmd = DNSCmdSet;
  DNSNoticeInfo Info;
};

// Compact JSON with the keys in declaration order and no HTML escaping:
// {"Cmd":2,"Info":{"Type":"A","Name":"x","Domain":"d","DataSource":2}}
std::string EncodeDNSNoticeEvent(const DNSNoticeEvent& e);

class DNSNotifier {
 public:
  virtual ~DNSNotifier() = default;
  virtual void Del(const Context& ctx, const DNSNoticeInfo& info) = 0;
  virtual void Set(const Context& ctx, const DNSNoticeInfo& info) = 0;
};

struct DNSNotifierOptions {
  // A pass that could not publish is tried again after this pause.
  std::chrono::milliseconds retry{1000};
  // Notices published (and confirmed) together.
  size_t batch = 256;
  // While notices wait for the broker, at most one summary line per this period.
  std::chrono::milliseconds report_every{std::chrono::seconds(30)};
};

// Set and Del write the notice into the send journal (t_send_outbox of `store`) inside the
// Context's transaction, so that it commits or rolls back with the change, and return; they throw
// only when the row cannot be written (the change then fails with it). One publisher thread of the
// notifier publishes the committed notices in order once their change has committed, waits for the
// broker's confirmation (as long as the connection lives) and removes them, trying a failed removal
// again until it succeeds, so that a confirmed notice goes out again only after a crash or a stop.
// What it cannot publish waits in the table, also across restarts. The log gets each body once (debug,
// when first published) and, while notices wait for the broker, a summary line when the outage starts,
// at most one per report period while it lasts and one when they are all out. The producer and
// `store` outlive the notifier, whose destruction ends and joins the publisher.
std::unique_ptr<DNSNotifier> NewDNSNotifier(mq::MQProducer& producer, data::TransactionRepo& store,
                                            DNSNotifierOptions opts = {});

}  // namespace qv::repo
