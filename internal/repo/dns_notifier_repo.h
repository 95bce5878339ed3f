#pragma once
// The DNS change notice: every change of a zone or link record names its record set on the DNS
// exchange (empty routing key) for the authoritative DNS service, which reads the set's current rows
// itself. Publishing is asynchronous: the caller's path costs one JSON encoding.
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
  // How long a notice waits for its context to end.
  std::chrono::milliseconds hold{2000};
  // Notices waiting at most; beyond that a notice is dropped with an error line.
  size_t max_pending = 65536;
};

// Set and Del never wait for the queue. Inside a transaction of `tx` the notice is handed over
// after the commit and goes out at once (a rolled-back change sends nothing); otherwise it is held
// until its context ends, at most `hold` after the hand-over. Publishing failures are logged with
// the body ("publish dns notice event failed") and the notice is dropped. One publisher thread,
// joined by the destructor, which first publishes what is still waiting.
std::unique_ptr<DNSNotifier> NewDNSNotifier(mq::MQProducer& producer, data::TransactionRepo* tx,
                                            DNSNotifierOptions opts = {});

}  // namespace qv::repo
