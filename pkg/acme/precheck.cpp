/*
 * Looks up a TXT value over DNS and can wait until it appears. Each round finds the zone by
 * walking up the record's labels, resolves its name servers through the configured resolvers, then
 * asks those servers one by one over separate channels. The helpers return empty lists when a
 * lookup fails, so a round moves on to the next candidate instead of throwing. Query waits in
 * short slices, and Sleep does the same between rounds, so the end of the context interrupts both.
 */
#include "pkg/acme/precheck.h"

#include <arpa/inet.h>
#include <ares.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "pkg/acme/crypto.h"

namespace qv::acme {

namespace {

constexpr int kTypeA = 1;
constexpr int kTypeNS = 2;
constexpr int kTypeTXT = 16;
constexpr int kClassIN = 1;

// A blocking query channel over c-ares.
class Channel {
 public:
  Channel(const std::vector<std::string>& servers, std::chrono::milliseconds timeout) {
    // The c-ares library setup is global, so it runs once per process however many channels are
    // made.
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    ares_options o{};
    o.timeout = static_cast<int>(timeout.count());
    o.tries = 2;
    if (ares_init_options(&ch_, &o, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS)
      throw AcmeError("dns: resolver initialisation failed");
    if (!servers.empty()) {
      std::string csv;
      for (const auto& s : servers) csv += (csv.empty() ? "" : ",") + s;
      if (ares_set_servers_ports_csv(ch_, csv.c_str()) != ARES_SUCCESS) {
        // A destructor does not run when its constructor throws, so the channel has to be released
        // here.
        ares_destroy(ch_);
        throw AcmeError("dns: bad resolver list " + csv);
      }
    }
  }
  ~Channel() { ares_destroy(ch_); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  struct Answer {
    // Starts as a failure, so an answer the callback never filled cannot pass for a success.
    int status = ARES_ENODATA;
    std::string buf;
  };

  // Ends with the context's error when the context ends first.
  Answer Query(const Context& ctx, const std::string& name, int type) {
    ctx.ThrowIfDone();
    Answer a;
    // The callback writes into the local answer through its address, so the query must finish or
    // be cancelled before this function returns.
    ares_query(
        ch_, name.c_str(), kClassIN, type,
        [](void* arg, int status, int, unsigned char* abuf, int alen) {
          auto* out = static_cast<Answer*>(arg);
          out->status = status;
          // c-ares owns the reply buffer only for the length of the callback, hence the copy.
          if (status == ARES_SUCCESS && abuf) out->buf.assign(reinterpret_cast<char*>(abuf), static_cast<size_t>(alen));
        },
        &a);
    // poll, not select: descriptors above FD_SETSIZE are common once the listeners are busy.
    for (;;) {
      ares_socket_t socks[ARES_GETSOCK_MAXNUM];
      const int bits = ares_getsock(ch_, socks, ARES_GETSOCK_MAXNUM);
      pollfd fds[ARES_GETSOCK_MAXNUM];
      nfds_t n = 0;
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short ev = 0;
        if (ARES_GETSOCK_READABLE(bits, i)) ev |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(bits, i)) ev |= POLLOUT;
        if (ev) fds[n++] = pollfd{socks[i], ev, 0};
      }
      // With no socket left to watch there is nothing more to wait for, and the callback has
      // filled the answer.
      if (n == 0) break;
      if (ctx.Done()) {
        // Cancelling runs the callback while the answer still exists. Throwing without it would
        // leave the channel holding a pointer to a dead local, used at the latest when the channel
        // is destroyed.
        ares_cancel(ch_);
        ctx.ThrowIfDone();
      }
      // Short slices, so that the context's end is noticed.
      timeval cap{0, 100 * 1000};
      timeval tv{};
      // Picks the shorter of the 100 ms cap and the time to the channel's next retry.
      timeval* t = ares_timeout(ch_, &cap, &tv);
      const int wait_ms = t ? static_cast<int>(t->tv_sec * 1000 + t->tv_usec / 1000) : 100;
      if (poll(fds, n, wait_ms) <= 0) {
        // No socket is ready, but c-ares must still be called to notice expired tries, resend or
        // give up. Without this a silent server would keep the loop going.
        ares_process_fd(ch_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        continue;
      }
      for (nfds_t i = 0; i < n; ++i) {
        // Errors and hang-ups count as readable so that c-ares meets the failure on its next read.
        const ares_socket_t r = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
        const ares_socket_t w = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
        if (r != ARES_SOCKET_BAD || w != ARES_SOCKET_BAD) ares_process_fd(ch_, r, w);
      }
    }
    return a;
  }

 private:
  ares_channel ch_ = nullptr;
};

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::vector<std::string> NameServers(const Context& ctx, Channel& ch, const std::string& zone) {
  std::vector<std::string> out;
  auto a = ch.Query(ctx, zone, kTypeNS);
  if (a.status != ARES_SUCCESS) return out;
  hostent* h = nullptr;
  if (ares_parse_ns_reply(U(a.buf), static_cast<int>(a.buf.size()), &h) != ARES_SUCCESS || !h) return out;
  // The parser returns the name server names in the alias list, which ends with a null pointer.
  for (char** p = h->h_aliases; p && *p; ++p) out.emplace_back(*p);
  ares_free_hostent(h);
  return out;
}

std::vector<std::string> Addresses(const Context& ctx, Channel& ch, const std::string& host) {
  std::vector<std::string> out;
  auto a = ch.Query(ctx, host, kTypeA);
  if (a.status != ARES_SUCCESS) return out;
  ares_addrttl addrs[8];
  // In: the room in the array; out: the number of addresses filled. Addresses past the eighth are
  // not tried.
  int n = 8;
  if (ares_parse_a_reply(U(a.buf), static_cast<int>(a.buf.size()), nullptr, addrs, &n) != ARES_SUCCESS) return out;
  for (int i = 0; i < n; ++i) {
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &addrs[i].ipaddr, text, sizeof text)) out.emplace_back(text);
  }
  return out;
}

// The TXT values of the name; each record's strings are joined.
std::vector<std::string> TXT(const Context& ctx, Channel& ch, const std::string& name, std::string* error) {
  std::vector<std::string> out;
  auto a = ch.Query(ctx, name, kTypeTXT);
  if (a.status != ARES_SUCCESS) {
    if (error) *error = "dns: TXT " + name + ": " + ares_strerror(a.status);
    return out;
  }
  ares_txt_ext* txt = nullptr;
  if (ares_parse_txt_reply_ext(U(a.buf), static_cast<int>(a.buf.size()), &txt) != ARES_SUCCESS) return out;
  for (ares_txt_ext* t = txt; t; t = t->next) {
    std::string chunk(reinterpret_cast<const char*>(t->txt), t->length);
    // One TXT string holds at most 255 bytes, so a long value arrives in pieces. Pieces "ab"
    // (record start) and "cd" (not a start) give the single value "abcd"; a further start opens a
    // new value.
    if (t->record_start || out.empty()) out.push_back(std::move(chunk));
    else out.back() += chunk;
  }
  ares_free_data(txt);
  return out;
}

bool Serves(const Context& ctx, Channel& ch, const std::string& fqdn, const std::string& value, std::string* error) {
  for (const auto& v : TXT(ctx, ch, fqdn, error))
    if (v == value) return true;
  // A more precise error from the lookup is kept; this text fills in only when none was recorded.
  if (error && error->empty()) *error = "dns: " + fqdn + " does not serve the challenge value yet";
  return false;
}

}  // namespace

bool CheckDNSTXT(const Context& ctx, const std::string& fqdn, const std::string& value, const DNSPreCheck& opts,
                 std::string* error) {
  std::string name = fqdn;
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (error) error->clear();
  Channel resolver(opts.resolvers, std::chrono::milliseconds(2000));
  // The zone: the nearest parent of the record that has name servers (at least two labels).
  std::vector<std::string> ns;
  for (auto dot = name.find('.'); dot != std::string::npos && ns.empty(); dot = name.find('.', dot + 1)) {
    std::string zone = name.substr(dot + 1);
    if (zone.find('.') == std::string::npos) break;
    ns = NameServers(ctx, resolver, zone);
  }
  if (ns.empty()) return Serves(ctx, resolver, name, value, error);
  for (const auto& host : ns) {
    for (const auto& ip : Addresses(ctx, resolver, host)) {
      // The server is asked on its own channel, so the answer does not come from a resolver's
      // cache. Only IPv4 addresses get here, so adding ":53" needs no brackets.
      Channel auth({ip + ":53"}, std::chrono::milliseconds(2000));
      if (Serves(ctx, auth, name, value, error)) return true;
    }
  }
  // Still empty only when no server address was found, since every failed Serves call leaves a
  // text.
  if (error && error->empty()) *error = "dns: no name server of " + name + " answered";
  return false;
}

void WaitForDNSTXT(const Context& ctx, const std::string& fqdn, const std::string& value, const DNSPreCheck& opts) {
  // The steady clock keeps the limit unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  std::string error;
  for (;;) {
    if (CheckDNSTXT(ctx, fqdn, value, opts, &error)) return;
    // Gives up when the next round would start too late: with 60 s and 2 s, a round failing at
    // 58.5 s throws at once. The first round runs even with a zero timeout.
    if (std::chrono::steady_clock::now() + opts.interval > deadline)
      throw AcmeError("dns pre-check: time limit exceeded: " + error);
    Sleep(ctx, opts.interval);
  }
}

void Sleep(const Context& ctx, std::chrono::milliseconds d) {
  constexpr std::chrono::milliseconds kSlice{50};
  const auto until = std::chrono::steady_clock::now() + d;
  for (;;) {
    ctx.ThrowIfDone();
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    // A 120 ms sleep takes slices of about 50, 50 and 20 ms, checking the context before each and
    // once more at the end.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, kSlice));
  }
}

}  // namespace qv::acme
