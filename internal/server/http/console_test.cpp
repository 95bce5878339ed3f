/*
 * Runs the console code against a real directory tree, since its rules rest on how the kernel
 * resolves links and reports file times. The fixture builds both consoles, a package and a file
 * outside the served roots for each test, and most requests go through Serve as the listener would
 * send them. The access list is process-wide state, so the fixture empties it before and after
 * each test. Tests that need the cache sleep first, because a fresh file is not cached.
 */
#include "internal/server/http/console.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/server/middleware/access_list.h"

namespace qv::server::http {
namespace {

namespace fs = std::filesystem;

// The reply's body, wherever the reply holds it.
std::string Text(const RawResponse& r) {
  if (!r.file) return std::string(r.BodyView());
  std::string out(r.file->size, '\0');
  // pread leaves the file position alone, so the same reply can be read more than once.
  EXPECT_EQ(::pread(r.file->fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart; a leftover tree under the
    // same id is removed first.
    dir_ = fs::temp_directory_path() / ("qv-console-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    Write("dist/user/index.html", "user-index");
    Write("dist/user/app.json", "{}");
    Write("dist/user/assets/app.js", "js");
    Write("dist/admin/index.html", "admin-index");
    Write("dist/admin/assets/a b.css", "css");
    Write("share/version/1.0/agent.tar.gz", "pkg");
    Write("secret.txt", "outside");
    // Three kinds of link: an absolute one leading outside, a relative one staying inside, and an
    // absolute one whose target is inside but which is refused all the same.
    fs::create_symlink(dir_ / "secret.txt", dir_ / "dist/user/assets/leak.txt");
    fs::create_symlink("app.js", dir_ / "dist/user/assets/alias.js");
    fs::create_symlink(dir_ / "dist/user/assets/app.js", dir_ / "dist/user/assets/absolute.js");
    middleware::AccessList::Set({});
  }
  void TearDown() override {
    middleware::AccessList::Set({});
    fs::remove_all(dir_);
  }
  // The stream truncates an existing file in place, so a rewrite keeps the inode; the temporary
  // closes the file at the end of the statement.
  void Write(const std::string& rel, const std::string& body) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << body;
  }
  // Path and target are the same here, so these requests carry no query.
  static api::common::HttpRequest Get(std::string path, std::string remote = "203.0.113.8:5000") {
    api::common::HttpRequest r;
    r.method = "GET";
    r.path = r.target = std::move(path);
    r.remote_addr = std::move(remote);
    return r;
  }
  fs::path dir_;
};

// "/sub%20dir/x" is accepted although nothing exists there: only leaving the root or a bad
// encoding is refused. "/../index.html" names a real file one level above this root.
TEST_F(ConsoleTest, SafeJoinStaysInsideTheRoot) {
  fs::path root = dir_ / "dist/user/assets";
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"/app.js", true},        {"/./app.js", true},          {"/sub%20dir/x", true},
      {"/../index.html", false}, {"/%2e%2e/index.html", false}, {"/..%2f..%2fsecret.txt", false},
      {"/a%00b", false},        {"/%zz", false},              {"/%2", false},
      {"/leak.txt", false},     {"/alias.js", true},          {"/absolute.js", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeJoin(root, c.url).has_value(), c.ok) << c.url;
  EXPECT_EQ(*SafeJoin(root, "//app.js"), root / "app.js");
}

// A refused path looks just like a missing one: both answer 200 with the index. The three encoded
// parent steps would lead from assets to the directory holding secret.txt.
TEST_F(ConsoleTest, CustomerConsole) {
  Console c(Console::Side::kUser, dir_);
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/", 200, "user-index"},
      {"/some/spa/route", 200, "user-index"},
      {"/app.json", 200, "{}"},
      {"/assets/app.js", 200, "js"},
      {"/assets/missing.js", 200, "user-index"},
      {"/assets/leak.txt", 200, "user-index"},
      {"/assets/%2e%2e/%2e%2e/%2e%2e/secret.txt", 200, "user-index"},
  };
  for (const auto& k : cases) {
    RawResponse r = c.Serve(Get(k.path));
    EXPECT_EQ(r.status, k.status) << k.path;
    EXPECT_EQ(Text(r), k.body) << k.path;
  }
  RawResponse js = c.Serve(Get("/assets/app.js"));
  EXPECT_EQ(js.headers.at(0).second, "text/javascript; charset=utf-8");
}

TEST_F(ConsoleTest, AdminConsoleChecksTheAccessList) {
  Console c(Console::Side::kAdmin, dir_);
  EXPECT_EQ(Text(c.Serve(Get("/"))), "admin-index");
  middleware::AccessList::Set({"198.51.100.1"});
  RawResponse refused = c.Serve(Get("/"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(Text(refused), R"({"message":"203.0.113.8访问限制","status":403})");
  // File routes skip the check; a missing file answers an empty 404 to a refused caller.
  EXPECT_EQ(Text(c.Serve(Get("/index"))), "admin-index");
  EXPECT_EQ(Text(c.Serve(Get("/assets/a%20b.css"))), "css");
  EXPECT_EQ(Text(c.Serve(Get("/share/version/1.0/agent.tar.gz"))), "pkg");
  RawResponse missing = c.Serve(Get("/assets/nope.css"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Text(missing), "");
  // The same missing file gives a listed caller the index instead of the 404.
  EXPECT_EQ(Text(c.Serve(Get("/assets/nope.css", "198.51.100.1:1"))), "admin-index");
  // A directory lists its entries once addressed with its trailing slash.
  EXPECT_EQ(c.Serve(Get("/share/version/1.0")).status, 301);
  RawResponse listing = c.Serve(Get("/share/version/1.0/"));
  EXPECT_NE(Text(listing).find(R"(<a href="agent.tar.gz">agent.tar.gz</a>)"), std::string::npos) << Text(listing);
}

TEST_F(ConsoleTest, CachedFilesFollowTheDisk) {
  Console c(Console::Side::kUser, dir_);
  auto body = [&](const char* path) { return Text(c.Serve(Get(path))); };
  // Files are cached once they have been still for a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(body("/assets/app.js"), "js");
  // The second request can come from the cache, which the first one filled.
  EXPECT_EQ(body("/assets/app.js"), "js");

  // A rewrite of the same size is seen at once.
  Write("dist/user/assets/app.js", "JS");
  // The new modification time makes the cached entry miss, though size and inode are unchanged.
  EXPECT_EQ(body("/assets/app.js"), "JS");
  // 200 ms is past the 100 ms a file must be still, so the next request may store the new content
  // in place of the old.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(body("/assets/app.js"), "JS");

  // A cached path that now leads out of the root serves nothing from outside.
  fs::remove(dir_ / "dist/user/assets/app.js");
  fs::create_symlink(dir_ / "secret.txt", dir_ / "dist/user/assets/app.js");
  // stat follows the link and finds another file than the cached one, so the entry misses; the
  // open then refuses the link and the index answers.
  EXPECT_EQ(body("/assets/app.js"), "user-index");
  fs::remove(dir_ / "dist/user/index.html");
  // With index.html gone, stat fails and its cached copy is not used either.
  RawResponse gone = c.Serve(Get("/"));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(Text(gone), "");
}

// Small files are read once and shared by the replies; a file above the cache limit is never
// read into memory but handed to the transport open.
TEST_F(ConsoleTest, SmallFilesSharedLargeFilesStreamed) {
  // 3 MiB is above the 1 MiB limit for in-memory files; the different last byte shows up a body
  // that is cut short.
  std::string big(3 * 1024 * 1024, 'x');
  big.back() = 'y';
  Write("dist/user/assets/big.bin", big);
  Console c(Console::Side::kUser, dir_);
  // Without the wait app.js would not be cached, and the two replies would hold separate buffers.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawResponse a = c.Serve(Get("/assets/app.js")), b = c.Serve(Get("/assets/app.js"));
  ASSERT_TRUE(a.shared && b.shared);
  EXPECT_EQ(a.shared.get(), b.shared.get()) << "one buffer for every reply of a cached file";
  // Asked twice to show that a large file is handed over open each time and does not enter the
  // cache.
  for (int i = 0; i < 2; ++i) {
    RawResponse r = c.Serve(Get("/assets/big.bin"));
    ASSERT_TRUE(r.file) << i;
    EXPECT_TRUE(r.body.empty() && !r.shared);
    EXPECT_EQ(r.BodySize(), big.size());
    EXPECT_TRUE(Text(r) == big);
  }
}

}  // namespace
}  // namespace qv::server::http
