#include "internal/repo/dns_notifier_repo.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/data/db/send_outbox.h"
#include "internal/data/db/outbox.h"
#include "pkg/context/blocking.h"
#include "pkg/log/log.h"

namespace qv::repo {

namespace {


// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(k) & 0xC0) != 0x80) return 0;
  if (n == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F))) return 0;  // overlong, surrogate
  if (n == 4 && ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F))) return 0;
  return n;
}

// A JSON string as the authoritative DNS service's decoder expects it: control characters, the
// quote and the backslash escaped, U+2028/U+2029 escaped, invalid UTF-8 replaced by U+FFFD,
// "<", ">" and "&" left as they are.
void AppendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) out += fmt::format("\\u{:04x}", c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t n = Utf8Length(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

class dnsNotifier final : public DNSNotifier {
 public:
  dnsNotifier(mq::MQProducer& producer, data::TransactionRepo& store, DNSNotifierOptions opts)
      : producer_(producer), store_(store), opts_(opts) {
    thread_ = std::thread([this] { Run(); });
  }
  ~dnsNotifier() override {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    stop_.Cancel();
    cv_.notify_all();
    thread_.join();
  }

  void Del(const Context& ctx, const DNSNoticeInfo& info) override { send(ctx, DNSCmdDel, info); }
  void Set(const Context& ctx, const DNSNoticeInfo& info) override { send(ctx, DNSCmdSet, info); }

 private:
  void send(const Context& ctx, DNSCmd cmd, const DNSNoticeInfo& info) {
    data::SendOutbox row{.Kind = static_cast<int32_t>(data::OutboxKind::DnsNotice),
                         .Body = EncodeDNSNoticeEvent(DNSNoticeEvent{cmd, info})};
    store_.DB(ctx).Insert(row);
    // Outside a transaction the hook runs at once.
    store_.OnCommit(ctx, [this] { Wake(); });
  }

  void Wake() {
    {
      std::lock_guard lk(mu_);
      woken_ = true;
    }
    cv_.notify_all();
  }

  void Run() {
    bool pending = true;  // notices a previous run left behind
    while (true) {
      {
        std::unique_lock lk(mu_);
        // Pending without a failure: more than one batch waits, go on at once.
        if (!pending)
          cv_.wait(lk, [&] { return stopping_ || woken_; });
        else if (failing_)
          cv_.wait_for(lk, opts_.retry, [&] { return stopping_; });
        if (stopping_) return;
        woken_ = false;
      }
      pending = Pass();
    }
  }

  // Publishes one batch; true when notices are left (or the batch failed).
  bool Pass() {
    std::vector<data::SendOutbox> rows;
    try {
      rows = store_.DB(Context::Background().WithTimeout(std::chrono::seconds(10)))
                 .Find<data::SendOutbox>(
                     data::Where("f_kind = ?", static_cast<int32_t>(data::OutboxKind::DnsNotice)),
                     data::Paging{.limit = static_cast<int64_t>(opts_.batch), .sort = {"f_id"}, .order = "asc"});
      if (rows.empty()) {
        if (failing_) log::Info("dns notices: all waiting notices published");
        failing_ = false;
        return false;
      }
      std::vector<mq::Message> msgs;
      msgs.reserve(rows.size());
      std::vector<int64_t> ids;
      for (const auto& r : rows) {
        msgs.push_back({r.Body, ""});
        ids.push_back(r.ID);
      }
      {
        BlockingScope blocked;
        producer_.PublishAll(stop_, msgs);
      }
      // A body is logged once, when the broker took it, not at every try.
      for (const auto& r : rows) log::Debug("dns event log", {{"body", r.Body}});
      if (!Remove(ids)) return true;  // stopping: published again at the next start
      if (failing_ && rows.size() < opts_.batch) {
        log::Info("dns notices: all waiting notices published");
        failing_ = false;
      }
      return rows.size() == opts_.batch;
    } catch (const std::exception& e) {
      if (stop_.Done()) return true;
      Report(rows, e.what());
      failing_ = true;
      return true;
    }
  }

  // Removes confirmed notices. A removal that fails (SQLite busy, a server away) is tried again until
  // it succeeds: left in the table, they would be published twice. False when stopped first.
  bool Remove(const std::vector<int64_t>& ids) {
    auto pause = std::chrono::milliseconds(50);
    for (bool reported = false;;) {
      try {
        store_.DB(Context::Background().WithTimeout(std::chrono::seconds(10)))
            .Delete<data::SendOutbox>(data::Where("f_id IN ?", ids));
        if (reported) log::Info("dns notices: published notices removed", {{"notices", ids.size()}});
        return true;
      } catch (const std::exception& e) {
        if (!reported)
          log::Error("dns notices: removing published notices failed, trying again", {{"notices", ids.size()}, {"err", e.what()}});
        reported = true;
      }
      std::unique_lock lk(mu_);
      if (cv_.wait_for(lk, pause, [&] { return stopping_; })) return false;
      pause = std::min(pause * 2, opts_.retry);
    }
  }

  // One summary line for a pass that failed, at most one per report period.
  void Report(const std::vector<data::SendOutbox>& rows, const std::string& err) {
    const auto now = std::chrono::steady_clock::now();
    if (failing_ && now - last_report_ < opts_.report_every) return;
    last_report_ = now;
    int64_t waiting = static_cast<int64_t>(rows.size());
    try {
      waiting = store_.DB(Context::Background().WithTimeout(std::chrono::seconds(5)))
                    .Count<data::SendOutbox>(
                        data::Where("f_kind = ?", static_cast<int32_t>(data::OutboxKind::DnsNotice)));
    } catch (const std::exception&) {
    }
    log::Error("publish dns notice event failed",
               {{"waiting", waiting},
                {"oldest", rows.empty() ? int64_t{0} : rows.front().CreatedAt},
                {"msg", rows.empty() ? std::string() : rows.front().Body},
                {"err", err}});
  }

  mq::MQProducer& producer_;
  data::TransactionRepo& store_;
  const DNSNotifierOptions opts_;
  const Context stop_ = Context::Background().WithCancel();
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool stopping_ = false;
  bool failing_ = false;  // publisher thread only
  std::chrono::steady_clock::time_point last_report_{};
  std::thread thread_;
};

}  // namespace

std::string EncodeDNSNoticeEvent(const DNSNoticeEvent& e) {
  std::string out;
  out.reserve(96 + e.Info.Type.size() + e.Info.Name.size() + e.Info.Domain.size());
  out += "{\"Cmd\":";
  out += std::to_string(static_cast<int32_t>(e.Cmd));
  out += ",\"Info\":{\"Type\":";
  AppendString(out, e.Info.Type);
  out += ",\"Name\":";
  AppendString(out, e.Info.Name);
  out += ",\"Domain\":";
  AppendString(out, e.Info.Domain);
  out += ",\"DataSource\":";
  out += std::to_string(static_cast<int32_t>(e.Info.DataSource));
  out += "}}";
  return out;
}

std::unique_ptr<DNSNotifier> NewDNSNotifier(mq::MQProducer& producer, data::TransactionRepo& store,
                                            DNSNotifierOptions opts) {
  return std::make_unique<dnsNotifier>(producer, store, opts);
}

}  // namespace qv::repo
