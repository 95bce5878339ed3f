#pragma once
// The DNS change notice: every change of a zone or link record names its record set on the DNS
// exchange (empty routing key) for the authoritative DNS service, which reads the set's current rows
// itself. A notice is published once its change is settled and returns when the broker confirmed it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "internal/data/db/data.h"
#include "internal/data/db/outbox.h"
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
  // The send journal: each notice is noted before the change settles and finished once confirmed;
  // an unconfirmed one is published again by the repair pass. Null: not journalled.
  data::Outbox* outbox = nullptr;
};

// Inside a transaction of `tx` the notice is published right after the commit (a rolled-back change
// sends nothing); otherwise at once. Either way within the caller's time, and the call returns once
// the broker has confirmed it. A failure is logged ("publish dns notice event failed") and, when
// journalled, left to the repair pass; it never fails the caller.
std::unique_ptr<DNSNotifier> NewDNSNotifier(mq::MQProducer& producer, data::TransactionRepo* tx,
                                            DNSNotifierOptions opts = {});

}  // namespace qv::repo
