// The service's files from outside (real binary, SQLite, run as root): what another user could
// change stops the start naming the path, before any listener opens; files the service did not
// make keep their mode; the own authority's directory is checked at start and a later failure of
// the authority reaches customers without a server path.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "internal/model/pobj/site.h"
#include "support/app.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr uid_t kNobody = 65534;

unsigned Mode(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& text, mode_t mode) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

// Starts the service expecting it to refuse: it ends by itself, with status 1, before any listener.
void ExpectRefusedStart(support::App& app, std::map<std::string, std::optional<std::string>> env, const std::string& named) {
  EXPECT_FALSE(app.Start(std::move(env)));
  EXPECT_EQ(app.svc().WaitExit(), 1);
  const std::string out = app.Output();
  EXPECT_NE(out.find(named), std::string::npos) << "the path is not named:\n" << out;
  EXPECT_NE(out.find("refused"), std::string::npos) << out;
  EXPECT_EQ(out.find("listening on"), std::string::npos) << out;
}

// What another user could have planted or can change, in the data or CA directory.
TEST(Files, OpenDirectoriesAndSecretsStopTheStart) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& data)> plant;
    const char* named;       // in the start's output
    const char* unset = "";  // the secret's variable, so that the file is read
  };
  const std::string key = std::string(64, 'a');
  const std::vector<Case> cases = {
      {"a data directory others can write", [](const fs::path& d) { ::chmod(d.c_str(), 0777); }, "./data: other users can write it"},
      {"a data directory of another user", [](const fs::path& d) { ASSERT_EQ(::chown(d.c_str(), kNobody, kNobody), 0); },
       "./data: it belongs to another user"},
      {"a planted signing key others can write", [](const fs::path& d) { WriteFile(d / "jwt_secret", "planted-signing-key-0123456789", 0666); },
       "./data/jwt_secret: other users can write it", "QUORVEL_JWT_SECRET"},
      {"a planted password of another user",
       [](const fs::path& d) {
         WriteFile(d / "admin_password", "Planted-Pass1", 0600);
         ASSERT_EQ(::chown((d / "admin_password").c_str(), kNobody, kNobody), 0);
       },
       "./data/admin_password: it belongs to another user", "QUORVEL_ADMIN_PASSWORD"},
      {"a data key others can read", [&](const fs::path& d) { WriteFile(d / "data_key", key, 0644); },
       "./data/data_key: other users can read it", "QUORVEL_DATA_KEY"},
      {"a link in place of the signing key", [](const fs::path& d) { fs::create_symlink("/etc/hostname", d / "jwt_secret"); },
       "./data/jwt_secret: a symbolic link", "QUORVEL_JWT_SECRET"},
      {"a CA directory others can write", [](const fs::path& d) { fs::create_directory(d / "ca"); ::chmod((d / "ca").c_str(), 0777); },
       "./data/ca: other users can write it"},
      {"a CA key others can write",
       [](const fs::path& d) {
         fs::create_directory(d / "ca");
         WriteFile(d / "ca" / "cert.pem", "planted certificate", 0644);
         WriteFile(d / "ca" / "priv.pem", "planted key", 0666);
       },
       "./data/ca/priv.pem: other users can write it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::App app;
    const fs::path data = app.svc().WorkDir() / "data";
    fs::create_directory(data);
    ::chmod(data.c_str(), 0700);
    c.plant(data);
    std::map<std::string, std::optional<std::string>> env;
    if (*c.unset) env[c.unset] = std::nullopt;
    ExpectRefusedStart(app, env, c.named);
    EXPECT_NE(app.Output().find("refused a path other users could change"), std::string::npos);
  }
}

// Links an operator did not make, named like the database or the CA store: the files they point to
// keep their mode and content.
TEST(Files, LinksNamedLikeDataFilesAreNotChmodded) {
  for (const char* name : {"quorvel.db", "ca/ca.db"}) {
    SCOPED_TRACE(name);
    support::App app;
    const fs::path work = app.svc().WorkDir();
    fs::create_directories(work / "data" / "ca");
    ::chmod((work / "data").c_str(), 0700);
    const fs::path victim = work / "root-file";
    WriteFile(victim, "root's own file, not a database\n", 0644);
    fs::create_symlink(victim, work / "data" / name);
    (void)app.Start();
    app.Stop();
    EXPECT_EQ(Mode(victim), 0644u);
    EXPECT_EQ(ReadAll(victim), "root's own file, not a database\n");
  }
}

// A database file the operator left readable by others keeps its mode: the service starts and warns.
// An old journal set aside is private.
TEST(Files, ExistingModesAreKeptAndFilesSetAsideArePrivate) {
  support::App app;
  ASSERT_TRUE(app.Start());
  ASSERT_EQ(app.Stop(), 0);
  const fs::path data = app.svc().WorkDir() / "data";
  ASSERT_EQ(::chmod((data / "quorvel.db").c_str(), 0644), 0);
  WriteFile(data / "quorvel.db.outbox", "not a journal", 0644);
  ASSERT_TRUE(app.Start());
  EXPECT_EQ(Mode(data / "quorvel.db"), 0644u);
  EXPECT_NE(app.Output().find("other users can read a data file"), std::string::npos);
  EXPECT_EQ(Mode(data / "quorvel.db.outbox.unreadable"), 0600u);
  EXPECT_EQ(app.Stop(), 0);
}

// FS_IMMUTABLE_FL on a directory: not even root can add a file to it. Cleared when done.
class Immutable {
 public:
  explicit Immutable(const fs::path& dir) : dir_(dir) { ok_ = Set(true); }
  ~Immutable() {
    if (ok_) Set(false);
  }
  bool ok() const { return ok_; }

 private:
  bool Set(bool on) {
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  fs::path dir_;
  bool ok_ = false;
};

// The own authority's directory cannot be written (its files are missing and must be made): the
// start stops before the ports open, naming the directory.
TEST(Files, UnwritableCADirectoryStopsTheStart) {
  support::App app;
  ASSERT_TRUE(app.Start());
  ASSERT_EQ(app.Stop(), 0);
  const fs::path ca = app.svc().WorkDir() / "data" / "ca";
  fs::remove(ca / "cert.pem");
  fs::remove(ca / "priv.pem");
  Immutable frozen(ca);
  if (!frozen.ok()) GTEST_SKIP() << "the file system has no immutable flag";
  EXPECT_FALSE(app.Start());
  EXPECT_EQ(app.svc().WaitExit(), 1);
  const std::string out = app.Output();
  EXPECT_NE(out.find("./data/ca cannot be written"), std::string::npos) << out;
  EXPECT_EQ(out.find("listening on"), std::string::npos) << out;
}

// The authority fails after the start (its key cannot be put in place): logged with its path; a
// customer's origin certificate is answered with the system error, no server path.
TEST(Files, LaterCAFailureReachesCustomersWithoutAPath) {
  support::App app;
  const fs::path ca = app.svc().WorkDir() / "data" / "ca";
  fs::create_directories(ca / "priv.pem");  // a directory where the key must go
  ::chmod((app.svc().WorkDir() / "data").c_str(), 0700);
  ASSERT_TRUE(app.Start());
  ASSERT_TRUE(app.svc().WaitForLog("own CA could not be made")) << app.Output();

  support::Client admin = app.AdminSession();
  const std::string owner(support::Ok(admin.Post("/api/v1/user/create", {{"name", "alice"},
                                                                         {"password", "alice-pass-1"},
                                                                         {"role", 2},
                                                                         {"email", "alice@mail.example"}}))
                              .at("id")
                              .as_string());
  pobj::Site site;
  site.ID = support::RowId();
  site.UserID = std::stoll(owner);
  site.RegionID = 1;
  site.Domain = "delta.com";
  app.OpenDb()->DB(Context::Background()).Insert(site);
  support::Client alice = app.CustomerSession("alice", "alice-pass-1");
  const support::Reply r = alice.Post("/api/v1/site/origin_certificate/create",
                                      {{"id", std::to_string(site.ID)}, {"algorithm", 1},
                                       {"host", json::array{"*.delta.com", "delta.com"}}, {"expires_day", 30}});
  support::ExpectOutcome(r, 6500, "ErrorSystem");
  EXPECT_EQ(r.body.find(app.svc().WorkDir().string()), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("priv.pem"), std::string::npos) << r.body;
  EXPECT_EQ(app.Stop(), 0);
}

}  // namespace
}  // namespace qv
