/*
 * Finds the iptables tool, runs it once with "--version" and turns the printed text into three
 * numbers and a mode. New chains the steps: LookPath gives the path, RunVersion the output of a
 * child process read through a pipe, ParseVersion the fields. A failure at any step leaves New as
 * a std::runtime_error. Apart from that, one process-wide handle is kept, null until SetDefault is
 * called.
 */
#include "pkg/iptables/iptables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>

#include <fmt/format.h>

namespace qv::iptables {

namespace {

// Returns the first match in PATH order: a regular file, links followed, with any execute bit set.
// An empty entry means the current directory, so "/sbin::/bin" tries /sbin, then ".", then /bin.
// An unset PATH counts as a single empty entry.
std::optional<std::string> LookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string cand = fmt::format("{}/{}", dir.empty() ? std::string_view(".") : dir, name);
    struct stat st {};
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return cand;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Runs `path --version`; returns its standard output or throws with the failure.
std::string RunVersion(const std::string& path) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the executed tool; the copy that dup2 makes as its
  // standard output does not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(fmt::format("could not get iptables version: {}", std::strerror(errno)));
  pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, because the close calls may change errno.
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error(fmt::format("could not get iptables version: {}", std::strerror(err)));
  }
  if (pid == 0) {
    // The signal mask survives exec, so signals blocked in the calling thread would stay blocked
    // in the tool. If exec fails, the child exits with 127, which the parent reports as an exit
    // status.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(fds[1], STDOUT_FILENO);
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--version"), nullptr};
    ::execv(path.c_str(), argv);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[1024];
  ssize_t n;
  // Read to the end before waiting, or a child with much output could block on a full pipe
  // forever. The end is seen only because the parent has closed its own write end.
  while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    throw std::runtime_error(fmt::format("could not get iptables version: exit status {}", WEXITSTATUS(status)));
  if (WIFSIGNALED(status))
    throw std::runtime_error(fmt::format("could not get iptables version: signal: {}", strsignal(WTERMSIG(status))));
  return out;
}

std::unique_ptr<IPTables>& handle() {
  static std::unique_ptr<IPTables> h;
  return h;
}

}  // namespace

// Searches anywhere in the text, so a program name in front and text behind do not matter.
// "iptables v1.8.9 (nf_tables)" gives 1, 8, 9 and "nf_tables".
Version ParseVersion(std::string_view output) {
  static const std::regex re(R"(v([0-9]+)\.([0-9]+)\.([0-9]+)(?:\s+\((\w+))?)");
  std::string text(output);
  std::smatch m;
  if (!std::regex_search(text, m, re)) throw std::runtime_error(fmt::format("no iptables version found in string: {}", text));
  Version v;
  int* parts[] = {&v.v1, &v.v2, &v.v3};
  for (int i = 0; i < 3; ++i) {
    errno = 0;
    char* end = nullptr;
    long x = std::strtol(m[i + 1].str().c_str(), &end, 10);
    // ERANGE catches what overflows long; the comparison catches what fits a 64-bit long but not
    // an int, such as 99999999999.
    if (errno == ERANGE || x > 2147483647L)
      throw std::runtime_error(fmt::format("failed to extract iptables version from [{}]: value out of range", text));
    *parts[i] = static_cast<int>(x);
  }
  v.mode = m[4].matched ? m[4].str() : "legacy";
  return v;
}

IPTables New() {
  auto path = LookPath("iptables");
  if (!path) throw std::runtime_error("exec: \"iptables\": executable file not found in $PATH");
  Version v = ParseVersion(RunVersion(*path));
  return IPTables{*path, v.v1, v.v2, v.v3, v.mode};
}

// Frees the previous object, so a pointer from an earlier Default() must not be used after this
// call.
void SetDefault(IPTables h) { handle() = std::make_unique<IPTables>(std::move(h)); }
const IPTables* Default() { return handle().get(); }

}  // namespace qv::iptables
