#pragma once
// The transport facts of one HTTP request, as the binding and the envelope see them.
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::api::common {

// A request body the server wrote to an unnamed file (uploads); closed with the last reference.
struct BodyFile {
  BodyFile(int fd, std::size_t size) : fd(fd), size(size) {}
  ~BodyFile() {
    if (fd >= 0) ::close(fd);
  }
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  int fd;
  std::size_t size;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as received
  std::string path;    // without the query
  std::string query;   // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The body instead, for a route that has it spooled to a file (body is then empty).
  std::shared_ptr<const BodyFile> body_file;
  std::string remote_addr;  // "ip:port" of the TCP peer

  // The first value of the header, compared without case; empty when absent.
  std::string_view Header(std::string_view name) const;
  // Every value of the header, in order.
  std::vector<std::string_view> Headers(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

}  // namespace qv::api::common
