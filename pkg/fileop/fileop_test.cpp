/*
 * Exercises the package store through UploadResource and RemovePackageDir on a real temporary
 * tree, then inspects what is on disk. The store's paths are relative, so the fixture moves the
 * whole process into a fresh "work" directory; tests of this class therefore cannot run side by
 * side in one process. A sibling "victim" directory is the target of planted links, and its files
 * must come through each test untouched.
 */
#include "pkg/fileop/fileop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace qv::fileop {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link would report its own mode rather than its target's. The mask drops the
// file type bits and keeps the permission bits.
unsigned Mode(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The store lives under the working directory: each test runs in a directory of its own.
class PackageStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs this writable string and not a temporary.
    std::string tmpl = (fs::temp_directory_path() / "qv-store-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "victim");
    cwd_ = fs::current_path();
    fs::current_path(root_ / "work");
  }
  void TearDown() override {
    // Step out of the tree before deleting it; otherwise the next SetUp would ask for a working
    // directory that is gone.
    fs::current_path(cwd_);
    fs::remove_all(root_);
  }
  fs::path root_, cwd_;
};

TEST_F(PackageStore, FilesAndDirectoriesIgnoreTheUmask) {
  // With a umask of 0, nothing is masked off the modes asked for at creation, so 0755 and 0644
  // below must come from the store itself.
  const mode_t old = ::umask(0);
  UploadResource(7, "a.tar.gz", "bytes");
  ::umask(old);
  for (auto d : {"share", "share/version", "share/version/7"}) EXPECT_EQ(Mode(d), 0755u) << d;
  EXPECT_EQ(Mode("share/version/7/a.tar.gz"), 0644u);
  std::ifstream in("share/version/7/a.tar.gz");
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator("share/version/7"), fs::directory_iterator()), 1);  // no temporary left
  RemovePackageDir(7);
  EXPECT_FALSE(fs::exists("share/version/7"));
  RemovePackageDir(7);  // missing: no failure
}

// A link planted at either level of the store is never written or removed through.
TEST_F(PackageStore, NeverGoesThroughALink) {
  for (const char* planted : {"share", "share/version"}) {
    SCOPED_TRACE(planted);
    fs::remove_all("share");
    fs::remove_all(root_ / "victim");
    // Package 9 exists at two depths because each link resolves differently: through "share" the
    // path share/version/9 lands on victim/version/9, through "share/version" on victim/9.
    fs::create_directories(root_ / "victim" / "version" / "9");
    fs::create_directories(root_ / "victim" / "9");
    std::ofstream(root_ / "victim" / "version" / "9" / "keep") << "theirs";
    std::ofstream(root_ / "victim" / "9" / "keep") << "theirs";
    if (std::string_view(planted) == "share/version") fs::create_directory("share");
    fs::create_directory_symlink(root_ / "victim", planted);

    EXPECT_THROW(UploadResource(8, "a.tar.gz", "bytes"), FileError);
    EXPECT_THROW(RemovePackageDir(9), FileError);
    EXPECT_TRUE(fs::exists(root_ / "victim" / "version" / "9" / "keep"));
    EXPECT_TRUE(fs::exists(root_ / "victim" / "9" / "keep"));
    EXPECT_FALSE(fs::exists(root_ / "victim" / "version" / "8"));
    EXPECT_FALSE(fs::exists(root_ / "victim" / "8"));
  }
}

// A link in place of a package directory is removed as an entry; its target stays.
TEST_F(PackageStore, PackageDirectoryLinkIsRemovedNotFollowed) {
  fs::create_directories("share/version");
  std::ofstream(root_ / "victim" / "keep") << "theirs";
  fs::create_directory_symlink(root_ / "victim", "share/version/5");
  RemovePackageDir(5);
  // symlink_status looks at the entry itself, so a leftover link is noticed whatever its target
  // is.
  EXPECT_FALSE(fs::exists(fs::symlink_status("share/version/5")));
  EXPECT_TRUE(fs::exists(root_ / "victim" / "keep"));
  fs::create_directory_symlink(root_ / "victim", "share/version/5");
  EXPECT_THROW(UploadResource(5, "a.tar.gz", "x"), FileError);
  EXPECT_FALSE(fs::exists(root_ / "victim" / "a.tar.gz"));
}

}  // namespace
}  // namespace qv::fileop
