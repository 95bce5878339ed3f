// The recovery tool against the real service on the admin port it is built for (8001).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "common/encrypt/encrypt.h"
#include "internal/model/pobj/user.h"
#include "support/app.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct ShareRun {
  std::string out;
  int status = -1;
};

// `cmd` run by the shell: its standard output and exit status (-1 when it did not exit).
ShareRun Run(const std::string& cmd) {
  ShareRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// `prefix` runs it another way: an environment, another user.
ShareRun Share(const std::string& args, const std::string& prefix = "") {
  return Run(prefix + support::BinaryPath("share").string() + " " + args + " 2>/dev/null");
}

TEST(Share, RefusedInvocationsSendNothing) {
  for (const char* args : {"-a", "-p -w", "-p extra", "-x", "-w -w"}) {
    ShareRun r = Share(args);
    EXPECT_EQ(r.out, "command exec err\n") << args;
    EXPECT_EQ(r.status, 1) << args;
  }
}

TEST(Share, TransportFailureIsReportedWithoutLineBreak) {
  // Nothing listens on 8001 unless a test started the service there.
  ShareRun r = Share("-p");
  if (r.out.rfind("Err:", 0) != 0) GTEST_SKIP() << "something listens on 127.0.0.1:8001";
  EXPECT_GT(r.out.size(), 4u);
  EXPECT_NE(r.out.back(), '\n');
  EXPECT_EQ(r.status, 1);
}

TEST(Share, RestoresThePasswordAndEmptiesTheAccessList) {
  constexpr int kAdminPort = 8001;
  support::App app({.admin_port = kAdminPort});
  ASSERT_TRUE(app.Start());
  auto can_log_in = [&] { return support::Read(app.Admin().LogInAdmin("admin", support::kAdminPassword)).code == support::kSuccess; };

  // An operator changed the password and forgot it.
  app.OpenDb()->DB(Context::Background())
      .UpdateWhere<pobj::User>(data::Where("f_name = ?", "admin"), {{"f_password", encrypt::HashPassword("Forgotten-9")}});
  EXPECT_FALSE(can_log_in());

  // The token the service wrote for its own user is in its data directory.
  const std::string env = "env QUORVEL_DATA_DIR=" + (app.svc().WorkDir() / "data").string() + " ";
  ShareRun r = Share("-p", env);
  EXPECT_EQ(r.out, "执行成功\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(can_log_in());

  // ...and locked the console to an address that is not this host.
  support::Client admin = app.AdminSession();
  support::Ok(admin.Post("/api/v1/system/update", {{"key", "white_list"}, {"value", R"({"ips":"192.0.2.7"})"}}));
  support::ExpectOutcome(admin.Get("/api/v1/system?key=white_list"), 6401, "127.0.0.1访问限制");

  // Another local user cannot read the token: refused, nothing changed.
  r = Share("-w", "runuser -u nobody -- " + env);
  EXPECT_EQ(r.out, "访问失败\n");
  EXPECT_EQ(r.status, 1);
  support::ExpectOutcome(admin.Get("/api/v1/system?key=white_list"), 6401, "127.0.0.1访问限制");

  r = Share("-w", env);
  EXPECT_EQ(r.out, "执行成功\n");
  support::Ok(admin.Get("/api/v1/system?key=white_list"));

  EXPECT_EQ(app.Stop(), 0);
}

struct ShareOut : ShareRun {
  std::string err;
};

// `share args` started in `cwd` with `env` ("K=V ..."), standard error kept apart; killed after
// 60 s, which a blocked read would reach (status 137).
ShareOut ShareIn(const fs::path& cwd, const std::string& env, const std::string& args, const std::string& as = "") {
  const fs::path err = fs::temp_directory_path() / fmt::format("qv-share-err-{}", ::getpid());
  const std::string cmd = fmt::format("cd '{}' && {}timeout -s KILL 60 env {} {} {} 2>'{}'", cwd.string(), as, env,
                                      support::BinaryPath("share").string(), args, err.string());
  ShareOut r{Run(cmd), {}};
  std::ifstream in(err);
  std::stringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  fs::remove(err);
  return r;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qv-share-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Root runs `share` where another user prepared the token file: whatever is not the service's
// token is refused naming the file, at once, and nothing is sent.
TEST(Share, RefusesTokenFilesThatAreNotTheServices) {
  const std::string token(64, 'b');
  TempDir dir, elsewhere;
  const fs::path file = dir.path() / "recovery_token";
  const fs::path root_only = elsewhere.path() / "root-only";
  { std::ofstream(root_only) << std::string(64, 'c') << "\n"; }
  ::chmod(root_only.c_str(), 0600);
  auto write = [&](const std::string& text, mode_t mode) {
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a link to a root-only file", [&] { fs::create_symlink(root_only, file); }, "a symbolic link"},
      {"a link to a device", [&] { fs::create_symlink("/dev/zero", file); }, "a symbolic link"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "a FIFO"},
      {"a device", [&] { ASSERT_EQ(::mknod(file.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0); }, "a device"},
      {"CR LF line end", [&] { write(token + "\r\n", 0600); }, "66 bytes"},
      {"a header line after it", [&] { write(token.substr(0, 40) + "\nX-Evil: 1\n" + std::string(14, 'b'), 0600); },
       "not a recovery token"},
      {"another user's", [&] {
         write(token + "\n", 0600);
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       }, "it belongs to uid 65534"},
      {"writable by others", [&] { write(token + "\n", 0622); }, "other users can write it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    c.plant();
    ShareOut r = ShareIn(dir.path(), fmt::format("QUORVEL_DATA_DIR='{}' QUORVEL_RUN_DIR='{}'", dir.path().string(),
                                            (elsewhere.path() / "none").string()), "-w");
    EXPECT_EQ(r.status, 1);  // not 137: ended by itself, no read blocked or ran on
    EXPECT_EQ(r.out, "");  // nothing sent, no reply shown
    EXPECT_NE(r.err.find(file.string() + ": " + c.why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
  }
}

// Root runs `share` from any directory: it reaches the token of the service on 8001 through the
// host's place, else through the listening process's working directory; the host's copy is private
// and goes with the service. Without a token it says which files it tried.
TEST(Share, ReachesTheServiceFromAnyDirectory) {
  TempDir run, empty;
  const fs::path host = run.path() / "srv";
  support::App app({.admin_port = 8001});
  ASSERT_TRUE(app.Start({{"QUORVEL_RUN_DIR", host.string()}}));
  std::string kept, own;
  std::getline(std::ifstream(host / "recovery_token"), kept);
  std::getline(std::ifstream(app.svc().WorkDir() / "data" / "recovery_token"), own);
  EXPECT_EQ(kept, own);
  EXPECT_EQ(kept.size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat((host / "recovery_token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  for (const fs::path& place : {host, empty.path()}) {
    SCOPED_TRACE(place.string());
    ShareOut r = ShareIn("/", fmt::format("-u QUORVEL_DATA_DIR QUORVEL_RUN_DIR='{}'", place.string()), "-w");
    EXPECT_EQ(r.out, "执行成功\n") << r.err;
    EXPECT_EQ(r.status, 0);
  }

  ShareOut r = ShareIn("/", fmt::format("-u QUORVEL_DATA_DIR QUORVEL_RUN_DIR='{}'", empty.path().string()), "-w",
                  "runuser -u nobody -- ");
  EXPECT_EQ(r.out, "访问失败\n");
  EXPECT_NE(r.err.find("no recovery token found; tried " + (empty.path() / "recovery_token").string()), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("/data/recovery_token"), std::string::npos) << r.err;

  EXPECT_EQ(app.Stop(), 0);
  EXPECT_FALSE(fs::exists(host / "recovery_token"));
}

}  // namespace
}  // namespace qv
