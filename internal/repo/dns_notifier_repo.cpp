#include "internal/repo/dns_notifier_repo.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pkg/log/log.h"

namespace qv::repo {

namespace {

using std::chrono::steady_clock;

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
  dnsNotifier(mq::MQProducer& producer, data::TransactionRepo* tx, DNSNotifierOptions opts)
      : producer_(producer), tx_(tx), opts_(opts) {
    publisher_ = std::thread([this] { Run(); });
  }

  ~dnsNotifier() override {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    publisher_.join();
  }

  void Del(const Context& ctx, const DNSNoticeInfo& info) override { send(ctx, DNSCmdDel, info); }
  void Set(const Context& ctx, const DNSNoticeInfo& info) override { send(ctx, DNSCmdSet, info); }

 private:
  struct msg {
    std::optional<Context> ctx;  // none: due at once
    std::string body;
    steady_clock::time_point due;
  };

  void send(const Context& ctx, DNSCmd cmd, const DNSNoticeInfo& info) {
    std::string body = EncodeDNSNoticeEvent(DNSNoticeEvent{cmd, info});
    if (tx_ && tx_->DB(ctx).in_transaction()) {
      // The outcome is settled at the commit; a rollback drops the hook and with it the notice.
      tx_->OnCommit(ctx, [this, body = std::move(body)]() mutable { Push(std::nullopt, std::move(body)); });
      return;
    }
    Push(ctx, std::move(body));
  }

  void Push(std::optional<Context> ctx, std::string body) {
    {
      std::lock_guard lk(mu_);
      if (!stopping_ && count_ < opts_.max_pending) {
        incoming_.push_back(msg{std::move(ctx), std::move(body), steady_clock::now() + opts_.hold});
        ++count_;
        if (idle_) cv_.notify_one();
        return;
      }
    }
    log::Error("publish dns notice event failed", {{"msg", body}, {"err", "notice queue full or closed"}});
  }

  void Run() {
    // Contexts cannot be waited on; a held notice is looked at again after this at the latest.
    constexpr auto kPoll = std::chrono::milliseconds(5);
    std::list<msg> held;  // only this thread touches it
    size_t published = 0;
    bool stopping = false;
    while (true) {
      {
        std::unique_lock lk(mu_);
        count_ -= published;
        published = 0;
        if (incoming_.empty() && !stopping_) {
          auto next = steady_clock::time_point::max();
          for (const auto& m : held) {
            next = std::min(next, m.due);
            if (auto d = m.ctx ? m.ctx->Deadline() : std::nullopt) next = std::min(next, *d);
          }
          if (!held.empty()) next = std::min(next, steady_clock::now() + kPoll);
          idle_ = true;
          if (next == steady_clock::time_point::max())
            cv_.wait(lk, [&] { return stopping_ || !incoming_.empty(); });
          else
            cv_.wait_until(lk, next, [&] { return stopping_ || !incoming_.empty(); });
          idle_ = false;
        }
        held.splice(held.end(), incoming_);
        stopping = stopping_;
      }
      if (stopping && held.empty()) return;
      auto now = steady_clock::now();
      for (auto it = held.begin(); it != held.end();) {
        if (stopping || !it->ctx || it->due <= now || it->ctx->Done()) {
          Publish(it->body);
          ++published;
          it = held.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  void Publish(const std::string& body) {
    log::Debug("dns event log", {{"body", body}});
    try {
      producer_.Publish(body, "");
    } catch (const std::exception& e) {
      log::Error("publish dns notice event failed", {{"msg", body}, {"err", e.what()}});
    }
  }

  mq::MQProducer& producer_;
  data::TransactionRepo* tx_;
  const DNSNotifierOptions opts_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::list<msg> incoming_;  // handed over, not yet taken by the publisher
  size_t count_ = 0;         // handed over and not yet published
  bool idle_ = false;        // the publisher waits on cv_
  bool stopping_ = false;
  std::thread publisher_;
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

std::unique_ptr<DNSNotifier> NewDNSNotifier(mq::MQProducer& producer, data::TransactionRepo* tx,
                                            DNSNotifierOptions opts) {
  return std::make_unique<dnsNotifier>(producer, tx, opts);
}

}  // namespace qv::repo
