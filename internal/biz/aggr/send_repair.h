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
#include <thread>

#include "internal/data/db/outbox.h"
#include "pkg/context/context.h"

namespace qv::aggr {

class SiteFactory;

class SendRepair {
 public:
  // `background` false: no thread and no wake by the journal; passes run only through RunOnce
  // (tests).
  SendRepair(data::Outbox& outbox, SiteFactory& sites, std::chrono::milliseconds retry = std::chrono::seconds(5),
             bool background = true);
  // Stops listening to the journal, ends the pass in progress at its next note and joins the
  // thread.
  ~SendRepair();
  SendRepair(const SendRepair&) = delete;
  SendRepair& operator=(const SendRepair&) = delete;

  void Wake();
  // One pass on the calling thread; true when nothing is left.
  bool RunOnce(const Context& ctx);

 private:
  void Run();

  data::Outbox& outbox_;
  SiteFactory& sites_;
  const std::chrono::milliseconds retry_;
  std::chrono::milliseconds pause_;  // the current pause between failing passes
  const Context stop_ = Context::Background().WithCancel();
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool stopping_ = false;
  // The summary of waiting notes: when it was last logged, and whether any waited.
  std::chrono::steady_clock::time_point reported_at_{};
  bool waiting_ = false;
  std::thread thread_;
};

}  // namespace qv::aggr
