// The package tag reader, the store's file names, and an upload whose transaction fails after the
// file was written.
#include "internal/biz/aggr/version.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "internal/constant/errors.h"
#include "pkg/fileop/fileop.h"
#include "pkg/get_file_version/get_file_version.h"

namespace qv::aggr {
namespace {

namespace fs = std::filesystem;

TEST(GripsVersion, LeftmostMatchWithTheFirstWordAPVv1) {
  struct Case {
    const char* tag;
    bool ok;
    // Empty defaults let the refused tags leave the three parts out.
    const char* ats = "";
    const char* golang = "";
    const char* ip = "";
  } cases[] = {
      {"APVv1 9.1.2 1.0.3 2.4.1", true, "9.1.2", "1.0.3", "2.4.1"},
      {"APVv1 a b c d", true, "a", "b", "c"},
      {"built: APVv1 a-1 b_2 c.3;rest", true, "a-1", "b_2", "c.3"},
      {"APVv2 a b c", false},
      {"xAPVv1 a b c", false},
      {"APVv1 a b", false},
      {"APVv1  a b c", false},     // two blanks
      {"v.1 APVv1 a b c", false},  // "1 APVv1 a b" matches first
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    auto v = get_file_version::GripsVersion(c.tag);
    // Stops the test on a mismatch, so the reads below cannot touch an empty result.
    ASSERT_EQ(v.has_value(), c.ok);
    if (!v) continue;
    EXPECT_EQ(v->ats, c.ats);
    EXPECT_EQ(v->golang, c.golang);
    EXPECT_EQ(v->ip_warehouse, c.ip);
  }
}

TEST(GzipHeaderExtra, ReadsTheWholeExtraField) {
  // A bare ten-byte gzip header: the magic bytes, method 8 (deflate), then flag byte 4, which
  // announces an extra field.
  const std::string head = {'\x1f', '\x8b', '\x08', '\x04', 0, 0, 0, 0, 0, '\x03'};
  // The length is little-endian: 03 00 means three bytes, so "def" stays unread. The size 8 is
  // given because the text holds a NUL, and the literal is split so that "abc" is not read as more
  // hex digits of the escape.
  EXPECT_EQ(get_file_version::GzipHeaderExtra(head + std::string("\x03\x00" "abcdef", 8)), "abc");
  std::string no_extra = head;
  no_extra[3] = 0;
  EXPECT_FALSE(get_file_version::GzipHeaderExtra(no_extra));
  // An empty file is a plain end of file, while a header cut after five bytes is an unexpected
  // one. The last case announces nine extra bytes and supplies three.
  for (auto [file, text] : {std::pair{std::string(), "EndOfFile"},
                            {std::string("plain text"), "GzipInvalidHeader"},
                            {head.substr(0, 5), "UnexpectedEOF"},
                            {head + std::string("\x09\x00" "abc", 5), "UnexpectedEOF"}}) {
    try {
      get_file_version::GzipHeaderExtra(file);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const PlainError& e) {
      EXPECT_EQ(e.name(), text);
    }
  }
}

TEST(SafeFileName, OnlyPlainNames) {
  for (const char* ok : {"node.tar.gz", "node-1.0_rc+2.tar.gz"}) EXPECT_TRUE(fileop::SafeFileName(ok)) << ok;
  for (const char* bad : {"", ".tar.gz", "a/b.tar.gz", "a..tar.gz", "a b.tar.gz", "a\\b.tar.gz"})
    EXPECT_FALSE(fileop::SafeFileName(bad)) << bad;
  // Built with an explicit size of 10; as a plain C string it would end at the NUL and the test
  // would only see "a".
  EXPECT_FALSE(fileop::SafeFileName(std::string("a\0b.tar.gz", 10)));
  EXPECT_EQ(fileop::BaseName("../../etc/x.tar.gz"), "x.tar.gz");
  EXPECT_EQ(fileop::BaseName("C:\\up\\x.tar.gz"), "x.tar.gz");
}

// Keeps rows in memory; enough for an upload.
class MemoryVersions final : public repo::VersionRepo {
 public:
  // Keeps the stored row in added, the one way for the test to learn the id that AddDo generates.
  entity::Version Add(const Context&, cmd::VersionAddCmd c) override {
    c.Valid();
    entity::Version v;
    v.ID = c.ID;
    v.FileDir = c.FileDir;
    v.FileName = c.FileName;
    v.Newest = c.Newest;
    added = v;
    return v;
  }
  void Delete(const Context&, const cmd::VersionDeleteCmd&) override {}
  // Finds nothing, so the check for a used version text lets each upload through.
  std::optional<entity::Version> Get(const Context&, const cmd::VersionGetCmd&) override { return std::nullopt; }
  repo::ListResult<entity::Version> Query(const Context&, cmd::VersionQueryCmd) override { return {}; }
  std::optional<entity::Version> Update(const Context&, const cmd::VersionUpdateCmd&) override { return std::nullopt; }
  std::optional<entity::Version> added;
};

// Runs the work, then fails to commit.
class FailingCommit final : public data::TransactionRepo {
 public:
  data::Db DB(const Context&) override { throw std::logic_error("no database here"); }
  // Throws only after the work has finished, so the upload has already written its file when AddDo
  // starts to clean up.
  void ExecTx(const Context& ctx, const std::function<void(const Context&)>& fn) override {
    fn(ctx);
    throw constant::ErrorData.WithDetail("commit failed");
  }
  void CheckTx(const Context& ctx, const std::function<void(const Context&)>& fn) override { fn(ctx); }
  void OnCommit(const Context&, std::function<void()>) override {}
};

class InTempDir : public ::testing::Test {
 protected:
  // The store's path is relative to the working directory, so moving there keeps the test's files
  // out of the source tree. The process id keeps parallel runs apart.
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("qv-version-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  // Leaves the directory before deleting it, so that the process is not left in a removed working
  // directory.
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};

TEST_F(InTempDir, UploadRolledBackLeavesNoFile) {
  MemoryVersions versions;
  FailingCommit tx;
  VersionFactory factory(versions, tx);
  cmd::VersionAddCmd c;
  c.Version = "1.0.7";
  c.NodeVersion = "APVv1 a b c";
  c.FileName = "node.tar.gz";
  c.File = "bytes";
  c.FileSize = 5;
  EXPECT_THROW(factory.NewVersionBase()->AddDo(Context::Background(), c), Error);
  // Proves that the insert was reached; without it, an early refusal would also throw an Error and
  // pass.
  ASSERT_TRUE(versions.added);
  // The file was written inside the transaction, and went with it.
  EXPECT_FALSE(fs::exists(fileop::PackageDir(versions.added->ID)));
  // is_empty throws when the path does not exist, so this also shows that the upload got as far as
  // creating the store.
  EXPECT_TRUE(fs::is_empty("share/version"));
}

TEST_F(InTempDir, StoreThatCannotBeWrittenIsASystemError) {
  // A regular file takes the place of the store directory, so no package directory can be made
  // beneath it, whatever rights the test runs with.
  fs::create_directories("share");
  { std::ofstream("share/version") << "not a directory"; }
  MemoryVersions versions;
  // This transaction adds no failure of its own, which leaves the file store as the source of the
  // error.
  struct Plain final : data::TransactionRepo {
    data::Db DB(const Context&) override { throw std::logic_error("no database here"); }
    void ExecTx(const Context& ctx, const std::function<void(const Context&)>& fn) override { fn(ctx); }
    void CheckTx(const Context& ctx, const std::function<void(const Context&)>& fn) override { fn(ctx); }
    void OnCommit(const Context&, std::function<void()> fn) override { fn(); }
  } tx;
  VersionFactory factory(versions, tx);
  cmd::VersionAddCmd c{.Version = "1", .NodeVersion = "APVv1 a b c", .FileName = "node.tar.gz", .File = "x"};
  try {
    factory.NewVersionBase()->AddDo(Context::Background(), c);
    ADD_FAILURE() << "stored";
  } catch (const Error& e) {
    EXPECT_EQ(e, constant::ErrorSystem);
  }
  // The first letter of "not a directory" is still there: the cleanup did not remove the file
  // standing in the store's place.
  EXPECT_EQ(std::ifstream("share/version").peek(), 'n');
}

}  // namespace
}  // namespace qv::aggr
