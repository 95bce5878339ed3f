#include "internal/repo/dns_notifier_repo.h"

#include <span>

#include <fmt/format.h>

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
  dnsNotifier(mq::MQProducer& producer, data::TransactionRepo* tx, DNSNotifierOptions opts)
      : producer_(producer), tx_(tx), opts_(opts) {}

  void Del(const Context& ctx, const DNSNoticeInfo& info) override { send(ctx, DNSCmdDel, info); }
  void Set(const Context& ctx, const DNSNoticeInfo& info) override { send(ctx, DNSCmdSet, info); }

 private:
  void send(const Context& ctx, DNSCmd cmd, const DNSNoticeInfo& info) {
    std::string body = EncodeDNSNoticeEvent(DNSNoticeEvent{cmd, info});
    int64_t note = 0;
    if (auto* ob = opts_.outbox) {
      try {
        note = ob->Add(data::OutboxKind::DnsNotice, 0, 0, body);
      } catch (const std::exception& e) {
        log::Error("publish dns notice event failed", {{"msg", body}, {"err", e.what()}});
      }
    }
    // The caller's time, without its transaction and cancellation.
    Context pub = Context::Background();
    if (auto d = ctx.Deadline()) pub = pub.WithDeadline(*d);
    if (tx_ && tx_->DB(ctx).in_transaction()) {
      tx_->OnEnd(ctx, [this, pub, note, body = std::move(body)](bool committed) {
        if (committed) {
          Publish(pub, body, note);
        } else if (note) {
          opts_.outbox->Done(note);
        }
      });
      return;
    }
    Publish(pub, body, note);
  }

  void Publish(const Context& ctx, const std::string& body, int64_t note) {
    log::Debug("dns event log", {{"body", body}});
    try {
      const mq::Message m{body, ""};
      producer_.PublishAll(ctx, std::span<const mq::Message>(&m, 1));
      if (note) opts_.outbox->Done(note);
    } catch (const std::exception& e) {
      log::Error("publish dns notice event failed", {{"msg", body}, {"err", e.what()}});
      if (note) opts_.outbox->Release(note);
    }
  }

  mq::MQProducer& producer_;
  data::TransactionRepo* tx_;
  const DNSNotifierOptions opts_;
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
