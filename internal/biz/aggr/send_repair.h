#pragma once
// The repair pass of the send journal: finishes what crashed or failed changes left noted (see
// data::Outbox). It runs on a thread of its own whenever it is woken: at start, after each new
// broker connection (the first one included) and whenever a change leaves a note behind; notes it cannot finish yet (the
// broker is away) are tried again on the next wake or after a pause.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "internal/data/db/outbox.h"
#include "pkg/context/context.h"

namespace qv::aggr {

class SiteFactory;

class SendRepair {
 public:
  // Publishes one DNS notice again and returns once it is confirmed (throws otherwise).
  using NoticeSender = std::function<void(const Context&, const std::string& body)>;

  // `background` false: no thread; passes run only through RunOnce (tests).
  SendRepair(data::Outbox& outbox, SiteFactory& sites, NoticeSender notices,
             std::chrono::milliseconds retry = std::chrono::seconds(5), bool background = true);
  // Ends the pass in progress at its next note and joins the thread.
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
  NoticeSender notices_;
  const std::chrono::milliseconds retry_;
  const Context stop_ = Context::Background().WithCancel();
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qv::aggr
