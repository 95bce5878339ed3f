// share: asks the local service to restore the administrator's password and/or clear the console
// access list. Usage: share | share -p | share -w
// It proves to the service that it runs as the service's user (or root) by sending the token the
// service writes at start (mode 0600), looked for in this order: $QUORVEL_DATA_DIR/recovery_token;
// the host's place (/run/srv-quorvel/recovery_token, or $QUORVEL_RUN_DIR/recovery_token); the data
// directory of the process listening on the admin port (<its working directory>/data); ./data.
// Only a regular file of root or of the listening service's user that no other user can write and
// that holds a token is used; anything else is refused naming the file, and nothing is sent.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "pkg/httpc/httpc.h"
#include "pkg/secret/secret.h"

namespace {

namespace fs = std::filesystem;

const std::string kUrl = fmt::format("http://127.0.0.1:{}/api/v1/init/default", qv::secret::kRecoveryPort);

// The action for the argument list (program name first); empty when the invocation is refused.
std::string ActionOf(const std::vector<std::string_view>& args) {
  std::string action;
  for (auto a : args) {
    if (a == "-p" || a == "-w") {
      action = std::string(a);
      break;
    }
  }
  if (args.size() == 1) action = "-a";
  if (args.size() > 2) action.clear();
  return action;
}

struct Listener {
  uid_t uid = 0;
  std::string inode;
};

// The socket listening where the request goes (127.0.0.1 or every address, the admin port), from
// the kernel's socket tables.
std::optional<Listener> FindListener() {
  const std::string port = fmt::format(":{:04X}", qv::secret::kRecoveryPort);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string slot, local, remote, state, queues, timer, retransmits, inode;
      unsigned long uid = 0, timeout = 0;
      if (!(ls >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
      if (state != "0A" || !local.ends_with(port)) continue;
      const std::string addr = local.substr(0, local.size() - port.size());
      if (addr == "0100007F" || addr == "00000000" || addr == std::string(32, '0') ||
          addr == "0000000000000000FFFF00000100007F")
        return Listener{static_cast<uid_t>(uid), inode};
    }
  }
  return std::nullopt;
}

// The working directory of the process holding the socket, when this user may see it.
std::optional<fs::path> WorkDirOf(const Listener& l) {
  const std::string want = "socket:[" + l.inode + "]";
  DIR* proc = ::opendir("/proc");
  if (!proc) return std::nullopt;
  std::optional<fs::path> found;
  while (dirent* p = ::readdir(proc)) {
    if (found) break;
    std::string_view pid(p->d_name);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::string fd_dir = fmt::format("/proc/{}/fd", pid);
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds) continue;
    while (dirent* f = ::readdir(fds)) {
      char target[64];
      const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, target, sizeof target);
      if (n <= 0 || std::string_view(target, static_cast<size_t>(n)) != want) continue;
      std::error_code ec;
      fs::path cwd = fs::read_symlink(fmt::format("/proc/{}/cwd", pid), ec);
      if (!ec) found = cwd;
      break;
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found;
}

struct Found {
  enum Kind { kMissing, kUnreadable, kRefused, kToken } kind = kMissing;
  std::string text;  // the token, or why the file was not used
};

// Reads `path` when it holds the service's token. Never blocks: a FIFO or a device is refused
// before anything is read, and a link is not followed.
Found ReadToken(const fs::path& path, const std::optional<Listener>& listener) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {Found::kMissing, "missing"};
    if (errno == ELOOP) return {Found::kRefused, "a symbolic link"};
    return {Found::kUnreadable, std::strerror(errno)};
  }
  struct stat st {};
  Found out{Found::kRefused, ""};
  const uid_t service = listener ? listener->uid : ::geteuid();
  if (::fstat(fd, &st) != 0) {
    out = {Found::kUnreadable, std::strerror(errno)};
  } else if (S_ISFIFO(st.st_mode)) {
    out.text = "a FIFO, not a regular file";
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    out.text = "a device, not a regular file";
  } else if (!S_ISREG(st.st_mode)) {
    out.text = "not a regular file";
  } else if (st.st_uid != 0 && st.st_uid != service) {
    out.text = fmt::format("it belongs to uid {}, neither root nor the service's user (uid {})", st.st_uid, service);
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    out.text = fmt::format("other users can write it (mode {:04o})", st.st_mode & 07777);
  } else if (st.st_size != 64 && st.st_size != 65) {
    out.text = fmt::format("{} bytes, not a recovery token", st.st_size);
  } else {
    char buf[66];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    std::string_view text(buf, n > 0 ? static_cast<size_t>(n) : 0);
    if (text.size() == 65 && text.back() == '\n') text.remove_suffix(1);
    if (n < 0) out = {Found::kUnreadable, std::strerror(errno)};
    else if (qv::secret::IsRecoveryToken(text)) out = {Found::kToken, std::string(text)};
    else out.text = "not a recovery token (64 hexadecimal digits and a line break)";
  }
  ::close(fd);
  return out;
}

struct Place {
  fs::path open;   // the path opened
  fs::path shown;  // the path named in messages
};

std::vector<Place> Places(const std::optional<Listener>& listener) {
  std::vector<Place> out;
  auto add = [&](fs::path open, fs::path shown) {
    for (const auto& p : out)
      if (p.shown == shown) return;
    out.push_back({std::move(open), std::move(shown)});
  };
  const fs::path file(qv::secret::kRecoveryTokenFile);
  if (const char* dir = std::getenv("QUORVEL_DATA_DIR"); dir && *dir) add(fs::path(dir) / file, fs::path(dir) / file);
  add(qv::secret::HostRecoveryTokenPath(), qv::secret::HostRecoveryTokenPath());
  if (listener) {
    if (auto cwd = WorkDirOf(*listener)) add(*cwd / "data" / file, *cwd / "data" / file);
  }
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  add(fs::path("data") / file, ec ? fs::path("data") / file : here / "data" / file);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  std::string action = ActionOf(args);
  if (action.empty()) {
    std::printf("command exec err\n");
    return 1;
  }

  const auto listener = FindListener();
  std::string token;
  std::vector<std::string> tried;
  for (const auto& place : Places(listener)) {
    Found f = ReadToken(place.open, listener);
    if (f.kind == Found::kToken) {
      token = std::move(f.text);
      break;
    }
    if (f.kind == Found::kRefused) {
      std::fprintf(stderr, "share: %s: %s; refused, nothing sent\n", place.shown.c_str(), f.text.c_str());
      return 1;
    }
    tried.push_back(place.shown.string() + " (" + f.text + ")");
  }
  if (token.empty()) {
    std::string list;
    for (const auto& t : tried) list += (list.empty() ? "" : ", ") + t;
    std::fprintf(stderr, "share: no recovery token found; tried %s\n", list.c_str());
  }

  qv::httpc::Request req;
  req.method = "POST";
  req.url = kUrl;
  req.headers = {"Content-Type: application/json"};
  if (!token.empty()) req.headers.push_back("X-Recovery-Token: " + token);
  req.body = action;
  req.timeout = std::chrono::seconds(30);
  req.no_proxy = true;
  std::string reply;
  long status = 0;
  try {
    auto r = qv::httpc::Do(qv::Context::Background(), req);
    status = r.status;
    reply = std::move(r.body);
  } catch (const std::exception& e) {
    std::printf("Err:%s", e.what());
    return 1;
  }

  // Success is the route's empty 200 reply (or a success envelope); a refusal comes back as an
  // error envelope and is shown with its message.
  if (status == 200 && reply.empty()) {
    std::printf("执行成功\n");
    return 0;
  }
  std::string msg = "unexpected reply: HTTP " + std::to_string(status);
  try {
    auto v = boost::json::parse(reply);
    const auto& obj = v.as_object();
    if (obj.contains("code") && obj.at("code").to_number<int64_t>() == 6200) {
      std::printf("执行成功\n");
      return 0;
    }
    if (obj.contains("msg") && obj.at("msg").is_string()) msg = std::string(obj.at("msg").as_string());
  } catch (const std::exception&) {
    if (!reply.empty()) msg = reply;
  }
  std::printf("%s\n", msg.c_str());
  return 1;
}
