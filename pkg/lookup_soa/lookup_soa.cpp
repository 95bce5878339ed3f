/*
 * Asks one DNS server for a domain's NS records and returns their names. Resolver::server settles
 * on the server once, through ParseServer or FirstNameserver, and keeps the outcome. NsServer then
 * opens a c-ares channel for that lookup, sends the query and drives the sockets with poll until
 * OnReply has filled an Answer on its stack. Failures are logged and end as an empty list.
 */
#include "pkg/lookup_soa/lookup_soa.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <poll.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "pkg/log/log.h"

namespace qv::lookup_soa {

namespace {

// inet_pton takes numeric addresses only, so a host name such as "localhost" fails here without
// any lookup. The buffer has the IPv6 size, which also holds an IPv4 address.
bool IsAddress(const std::string& host, int family) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(family, host.c_str(), buf) == 1;
}

// The number must use up the whole text, so "53x" fails; "70000" and "-1" parse but fall outside
// the range.
std::optional<int> ParsePort(std::string_view s) {
  int port = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// ares_library_init is not thread-safe, and lookups may start on several threads at once.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

struct Answer {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> names;
};

// c-ares calls this from within ares_query, ares_process_fd or ares_destroy. done is set before
// the status check so that a failure ends the wait in NsServer too.
void OnReply(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
  auto* a = static_cast<Answer*>(arg);
  a->done = true;
  a->status = status;
  if (status != ARES_SUCCESS) return;
  hostent* host = nullptr;
  a->status = ares_parse_ns_reply(abuf, alen, &host);
  if (a->status != ARES_SUCCESS || !host) return;
  // ares_parse_ns_reply puts the name servers in h_aliases, a list ended by a null pointer. The
  // names are copied because ares_free_hostent releases them. The size check below keeps the root
  // name "." intact.
  for (char** p = host->h_aliases; p && *p; ++p) {
    std::string name(*p);
    while (name.size() > 1 && name.back() == '.') name = TrimLastChar(name);
    a->names.push_back(std::move(name));
  }
  ares_free_hostent(host);
}

}  // namespace

std::string Server::Address() const {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::optional<Server> ParseServer(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  Server s;
  if (text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    s.host = std::string(text.substr(1, close - 1));
    auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      auto port = ParsePort(rest.substr(1));
      if (!port) return std::nullopt;
      s.port = *port;
    }
    return IsAddress(s.host, AF_INET6) ? std::optional(s) : std::nullopt;
  }
  // Two different colon positions mean at least two colons, which "host:port" cannot have. A port
  // after an IPv6 address therefore needs the bracketed form.
  if (text.find(':') != text.rfind(':')) {  // a bare IPv6 address
    s.host = std::string(text);
    return IsAddress(s.host, AF_INET6) ? std::optional(s) : std::nullopt;
  }
  auto colon = text.find(':');
  s.host = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos) {
    auto port = ParsePort(text.substr(colon + 1));
    if (!port) return std::nullopt;
    s.port = *port;
  }
  return IsAddress(s.host, AF_INET) ? std::optional(s) : std::nullopt;
}

std::optional<Server> FirstNameserver(std::string_view resolv_conf) {
  std::istringstream in{std::string(resolv_conf)};
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = Trim(line);
    if (l.substr(0, 10) != "nameserver" || l.size() < 11 || (l[10] != ' ' && l[10] != '\t')) continue;
    std::string_view addr = Trim(l.substr(11));
    addr = addr.substr(0, addr.find_first_of(" \t#;"));
    // A scoped IPv6 address keeps its zone out of the address c-ares takes.
    addr = addr.substr(0, addr.find('%'));
    std::optional<Server> s;
    Server v6{std::string(addr), 53};
    // An IPv4 address with a port also contains a colon, so it lands here and is refused.
    if (addr.find(':') != std::string_view::npos) {
      if (IsAddress(v6.host, AF_INET6)) s = v6;
    } else {
      s = ParseServer(addr);
    }
    if (s) s->port = 53;
    // The first nameserver line decides: if its address is unusable the result is nullopt, and
    // later lines are not tried.
    return s;
  }
  return std::nullopt;
}

// Steps back over UTF-8 continuation bytes to the lead byte: for "a\xC3\xA9", i goes from 2 to 1
// and "a" remains.
std::string TrimLastChar(std::string_view s) {
  if (s.empty()) return "";
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return std::string(s.substr(0, i));
}

Resolver::Resolver(std::string address, std::string resolv_conf, std::chrono::milliseconds timeout)
    : address_(std::move(address)), resolv_conf_(std::move(resolv_conf)), timeout_(timeout) {}

std::optional<Server> Resolver::server() const {
  // A failed attempt is kept as well, so a bad address or missing file is logged once and not
  // tried again. After call_once nothing writes server_, so it can be read without a lock.
  std::call_once(once_, [this] {
    if (!address_.empty()) {
      server_ = ParseServer(address_);
      if (!server_) log::Error("ns resolver address is not usable", {{"addr", address_}});
      return;
    }
    std::ifstream f(resolv_conf_);
    if (!f) {
      log::Error("read resolver configuration failed", {{"file", resolv_conf_}});
      return;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    server_ = FirstNameserver(ss.str());
    if (!server_) log::Error("resolver configuration names no nameserver", {{"file", resolv_conf_}});
  });
  return server_;
}

std::vector<std::string> Resolver::NsServer(std::string_view domain) const {
  auto srv = server();
  if (!srv) return {};
  std::string name(domain);
  // The final dot marks the name as fully qualified; an empty domain becomes ".", the root.
  if (name.empty() || name.back() != '.') name += '.';

  InitLibrary();
  ares_channel channel = nullptr;
  ares_options opts{};
  opts.timeout = static_cast<int>(timeout_.count());
  opts.tries = 1;
  // IGNTC accepts a truncated UDP answer instead of asking again over TCP.
  opts.flags = ARES_FLAG_IGNTC | ARES_FLAG_NOSEARCH;
  int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS;
  if (int rc = ares_init_options(&channel, &opts, mask); rc != ARES_SUCCESS) {
    log::Error(fmt::format("*** error: {}", ares_strerror(rc)));
    return {};
  }
  // Replaces the servers that ares_init_options took from the system's configuration.
  if (int rc = ares_set_servers_ports_csv(channel, srv->Address().c_str()); rc != ARES_SUCCESS) {
    log::Error(fmt::format("*** error: {}", ares_strerror(rc)));
    ares_destroy(channel);
    return {};
  }
  Answer answer;
  // The callback can run before ares_query returns, for instance on a malformed name; the loop is
  // then skipped.
  ares_query(channel, name.c_str(), ns_c_in, ns_t_ns, &OnReply, &answer);
  while (!answer.done) {
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t n = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short ev = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) ev |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) ev |= POLLOUT;
      if (ev) fds[n++] = pollfd{socks[i], ev, 0};
    }
    // Without sockets there is nothing to poll: expired queries are handled once, and the loop
    // stops if that brought no reply.
    if (n == 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      if (!answer.done) break;
      continue;
    }
    timeval tv{};
    timeval* left = ares_timeout(channel, nullptr, &tv);
    int wait_ms = left ? static_cast<int>(left->tv_sec * 1000 + left->tv_usec / 1000) : 100;
    int ready = poll(fds, n, wait_ms);
    // Covers both a time-out and a poll error such as an interrupting signal. With no socket
    // given, c-ares only handles expired queries, which is how a silent server ends in OnReply.
    if (ready <= 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      // Errors and hang-ups count as readable so that c-ares reads the socket and sees the
      // failure; otherwise poll would keep returning at once.
      ares_socket_t r = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
      ares_socket_t w = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
      if (r != ARES_SOCKET_BAD || w != ARES_SOCKET_BAD) ares_process_fd(channel, r, w);
    }
  }
  // Destroying the channel calls back queries still pending, so answer must still be alive here.
  ares_destroy(channel);
  if (!answer.done) {
    log::Error("*** error: no answer");
    return {};
  }
  switch (answer.status) {
    case ARES_SUCCESS:
      return std::move(answer.names);
    // A domain without NS records or an unknown name is a normal result and is not logged.
    case ARES_ENODATA:
    case ARES_ENOTFOUND:
      return {};
    default:
      log::Error(fmt::format("*** error: {}", ares_strerror(answer.status)));
      return {};
  }
}

}  // namespace qv::lookup_soa
