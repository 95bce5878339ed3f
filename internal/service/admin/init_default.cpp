#include "internal/service/admin/init_default.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string>

#include "internal/constant/plain_errors.h"
#include "internal/server/middleware/guards.h"
#include "pkg/fileop/fileop.h"
#include "pkg/log/log.h"
#include "pkg/secret/secret.h"

namespace qv::service::admin {

namespace {

int PortOf(std::string_view addr) {
  const auto colon = addr.rfind(':');
  int port = 0;
  if (colon != std::string_view::npos) std::from_chars(addr.data() + colon + 1, addr.data() + addr.size(), port);
  return port;
}

// The copy of the token in the host's fixed place (secret::HostRecoveryTokenPath), for `share` run
// from any directory; removed at the end when it still holds this process's token. Written only
// into a directory of this user that others cannot write, never through a link; when that is not
// possible the token stays in the data directory alone.
class HostToken {
 public:
  explicit HostToken(std::string token) : path_(secret::HostRecoveryTokenPath()), token_(std::move(token)) {
    if (auto why = Write(); !why.empty())
      log::Info("recovery token not kept in the host's place; share finds it through the data directory",
                {{"file", path_.string()}, {"why", why}});
  }
  ~HostToken() {
    if (!written_) return;
    int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    char buf[80];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n > 0 && std::string_view(buf, static_cast<size_t>(n)) == token_ + "\n") ::unlink(path_.c_str());
  }
  HostToken(const HostToken&) = delete;
  HostToken& operator=(const HostToken&) = delete;

 private:
  // Why the copy was not written; empty when it was.
  std::string Write() {
    const auto dir = path_.parent_path();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
      if (auto ec = fileop::CreateDirectories(dir, 0700)) return ec.message();
    }
    if (::lstat(dir.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "not a directory";
    if (st.st_uid != ::geteuid()) return "the directory belongs to another user";
    if (auto why = fileop::OthersCanWrite(st); !why.empty()) return "the directory: " + why;
    if (auto ec = fileop::WriteFileAtomic(path_, token_ + "\n", 0600)) return ec.message();
    written_ = true;
    return {};
  }

  std::filesystem::path path_;
  std::string token_;
  bool written_ = false;
};

}  // namespace

void RegisterInitDefaultRoute(server::http::Handlers& admin_handlers, biz::UserUseCase& uc,
                              const std::filesystem::path& data_dir, std::string_view admin_addr) {
  const std::filesystem::path file = (data_dir.empty() ? std::filesystem::path("./data") : data_dir) / kRecoveryTokenFile;
  auto token = std::make_shared<std::string>();
  try {
    *token = secret::Renew(file);
  } catch (const fileop::Refused&) {
    throw;  // a data directory other users can write stops the start
  } catch (const std::exception& e) {
    log::Error("recovery token not written; the recovery route refuses every call", {{"error", e.what()}});
  }
  std::shared_ptr<HostToken> host;
  if (!token->empty() && PortOf(admin_addr) == secret::kRecoveryPort) host = std::make_shared<HostToken>(*token);
  server::http::PlainRoute route;
  route.method = "POST";
  route.path = "/api/v1/init/default";
  route.body_limit = 1024;
  route.guard = [token, host](const Context& ctx, const server::http::HttpRequest& req) {
    server::middleware::IPWhiteHost(ctx);
    if (token->empty() || !secret::ConstantTimeEqual(req.Header(kRecoveryTokenHeader), *token))
      throw PlainError(constant::plain::AccessFailed);
  };
  route.handler = [&uc](const Context& ctx, const server::http::HttpRequest& req) {
    uc.InitDefault(ctx, req.body);
    return server::http::HttpReply{};
  };
  admin_handlers.AddPlain(std::move(route));
}

}  // namespace qv::service::admin
