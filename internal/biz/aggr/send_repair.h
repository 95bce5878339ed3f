#pragma once
// The repair pass of the send journal: finishes what crashed or failed site changes left noted
// (see data::Outbox), each site on its road (SiteBase::RepairSends). It runs on a thread of its
// own whenever it is woken: at start, after each new broker connection (the first one included)
// and whenever a change leaves a note behind; notes it cannot finish yet are tried again on the
// next wake or after a pause that grows while they keep failing. While the broker connection is
// down nothing is tried, and a pass ends at the first send the broker refuses. It logs summary
// lines only: one when notes start to wait, at most one per 30 s while they do, and one when they
// are all finished.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/data/db/outbox.h"
#include "pkg/context/context.h"

namespace qv::aggr {

class SiteFactory;

// Wakes the repair pass: rung by the journal when a change leaves a note behind and by the broker
// producers on every new connection. It is built before them, and each gets it when it is built;
// a ring is kept until the pass takes it.
class RepairBell {
 public:
  void Ring();
  // Ends the waits for good: the pass stops.
  void Close();
  // Until a ring (taken) or, with a pause, until the pause ends; false once closed.
  bool Wait(std::optional<std::chrono::milliseconds> pause);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool rung_ = false;
  bool closed_ = false;
};

class SendRepair {
 public:
  // Runs a pass on a thread of its own whenever `bell` rings.
  SendRepair(data::Outbox& outbox, SiteFactory& sites, RepairBell& bell,
             std::chrono::milliseconds retry = std::chrono::seconds(5));
  // No thread: passes run only through RunOnce (tests).
  SendRepair(data::Outbox& outbox, SiteFactory& sites);
  // Closes the bell, ends the pass in progress at its next note and joins the thread.
  ~SendRepair();
  SendRepair(const SendRepair&) = delete;
  SendRepair& operator=(const SendRepair&) = delete;

  // One pass on the calling thread; true when nothing is left.
  bool RunOnce(const Context& ctx);

 private:
  void Run();

  data::Outbox& outbox_;
  SiteFactory& sites_;
  RepairBell* const bell_ = nullptr;  // none without a thread
  const std::chrono::milliseconds retry_{0};
  std::chrono::milliseconds pause_{0};  // the current pause between failing passes
  const Context stop_ = Context::Background().WithCancel();
  // The summary of waiting notes: when it was last logged, and whether any waited.
  std::chrono::steady_clock::time_point reported_at_{};
  bool waiting_ = false;
  std::thread thread_;
};

}  // namespace qv::aggr
