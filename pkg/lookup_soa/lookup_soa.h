#pragma once
// NS lookups with c-ares: one UDP query (recursion desired, no retry, 2 s time-out) to one
// resolver, either configured or the first nameserver of /etc/resolv.conf.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::lookup_soa {

struct Server {
  std::string host;  // an IPv4 or IPv6 address, without brackets
  int port = 53;

  // "host:port", IPv6 in brackets: the form c-ares takes.
  std::string Address() const;
};

// "host", "host:port", "[v6]" or "[v6]:port", or a bare IPv6 address; nullopt when unusable.
std::optional<Server> ParseServer(std::string_view text);
// The first "nameserver" of a resolv.conf text (port 53).
std::optional<Server> FirstNameserver(std::string_view resolv_conf);

// The text without its last character (one UTF-8 character); an empty text stays empty.
std::string TrimLastChar(std::string_view s);

class Resolver {
 public:
  // `address` as ParseServer reads it; empty: the first nameserver of `resolv_conf`, read once on
  // the first lookup.
  explicit Resolver(std::string address = "", std::string resolv_conf = "/etc/resolv.conf",
                    std::chrono::milliseconds timeout = std::chrono::seconds(2));

  // The name servers of the domain as answered, trailing dots removed. Never throws: a transport
  // failure, an error answer or no usable resolver gives an empty list (logged).
  std::vector<std::string> NsServer(std::string_view domain) const;

  // The resolver in use; nullopt when none is usable.
  std::optional<Server> server() const;

 private:
  std::string address_;
  std::string resolv_conf_;
  std::chrono::milliseconds timeout_;
  mutable std::once_flag once_;
  mutable std::optional<Server> server_;
};

}  // namespace qv::lookup_soa
