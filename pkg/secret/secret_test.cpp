#include "pkg/secret/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pkg/fileop/fileop.h"

namespace qv::secret {
namespace {

namespace fs = std::filesystem;

TEST(Secret, DecodeKey) {
  const std::string aa(32, '\xaa');
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::string(64, 'a'), aa},
      {std::string(64, 'A'), aa},
      {std::string(42, 'q') + "o=", aa},
      {std::string(42, 'q') + "o", aa},                     // padding optional
      {std::string(42, '_') + "8", std::string(32, '\xff')},  // URL-safe alphabet
      {std::string(63, 'a'), ""},
      {std::string(64, 'g'), ""},  // not hex; as base64 it is 48 bytes
      {"", ""},
      {"short", ""},
      {std::string(42, 'q') + "o*", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeKey(c.text, 32), c.want) << c.text;
}

TEST(Secret, RandomValues) {
  EXPECT_EQ(RandomBytes(32).size(), 32u);
  EXPECT_NE(RandomBytes(16), RandomBytes(16));
  std::string s = RandomAlnum(500);
  ASSERT_EQ(s.size(), 500u);
  for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  EXPECT_GT(std::set<char>(s.begin(), s.end()).size(), 40u);
  EXPECT_EQ(HexEncode(std::string("\x00\x7f\xff", 3)), "007fff");
}

TEST(Secret, LoadOrCreate) {
  std::string tmpl = (fs::temp_directory_path() / "qv-secret-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  fs::path file = dir / "nested" / "key";
  int calls = 0;
  auto gen = [&] {
    ++calls;
    return std::string("value-") + std::to_string(calls);
  };
  bool created = false;
  EXPECT_EQ(LoadOrCreate(file, gen, &created), "value-1");
  EXPECT_TRUE(created);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(LoadOrCreate(file, gen, &created), "value-1");
  EXPECT_FALSE(created);
  EXPECT_EQ(calls, 1);

  // A hand-written file others can read is refused and left as it is; made private, it is read
  // (trailing newline dropped).
  fs::path hand = dir / "hand";
  std::ofstream(hand) << "mine\r\n";
  ::chmod(hand.c_str(), 0644);
  EXPECT_THROW(LoadOrCreate(hand, gen), fileop::Refused);
  ASSERT_EQ(::stat(hand.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::chmod(hand.c_str(), 0600);
  EXPECT_EQ(LoadOrCreate(hand, gen), "mine");

  // What another user could have planted or can change is refused, and nothing is generated.
  struct Plant {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Plant> plants = {
      {"writable by others", [](const fs::path& p) { std::ofstream(p) << "planted"; ::chmod(p.c_str(), 0622); }},
      {"another user's", [](const fs::path& p) { std::ofstream(p) << "planted"; ::chmod(p.c_str(), 0600); ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); }},
      {"a link", [&](const fs::path& p) { fs::create_symlink(hand, p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& plant : plants) {
    const fs::path p = dir / "plant";
    fs::remove(p);
    plant.make(p);
    EXPECT_THROW(LoadOrCreate(p, gen), fileop::Refused) << plant.name;
  }
  const fs::path open = dir / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0777);
  EXPECT_THROW(LoadOrCreate(open / "key", gen), fileop::Refused);
  EXPECT_THROW(Renew(open / "token"), fileop::Refused);
  EXPECT_FALSE(fs::exists(open / "key") || fs::exists(open / "token"));
  EXPECT_EQ(calls, 1);

  std::ofstream(dir / "empty") << "\n";
  EXPECT_THROW(LoadOrCreate(dir / "empty", gen), std::runtime_error);
  fs::remove_all(dir);
}

// Another user plants a file at the temporary name and a link at the target: the secret still
// lands in a new file of ours, mode 0600 whatever the umask, and neither plant is written to.
TEST(Secret, RenewWritesANewPrivateFilePastPlantedOnes) {
  std::string tmpl = (fs::temp_directory_path() / "qv-renew-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  const fs::path file = dir / "token", victim = dir / "victim";
  std::ofstream(victim) << "theirs";
  fs::create_symlink(victim, file);
  const fs::path planted = dir / fmt::format("token.tmp.{}.0", ::getpid());
  std::ofstream(planted) << "planted";
  ::chmod(planted.c_str(), 0666);

  const mode_t old = ::umask(0);
  const std::string value = Renew(file);
  ::umask(old);
  EXPECT_EQ(value.size(), 64u);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  std::string read;
  std::getline(std::ifstream(file), read);
  EXPECT_EQ(read, value);
  std::getline(std::ifstream(victim), read);
  EXPECT_EQ(read, "theirs");
  std::getline(std::ifstream(planted), read);
  EXPECT_EQ(read, "planted");
  EXPECT_NE(Renew(file), value);  // a new one at every call

  // A data file is created 0600; one that exists keeps its mode (the operator's), unless others
  // can write it, which is refused, as is a link of another user or a directory others can write.
  const fs::path db = dir / "db", loose = dir / "loose", open = dir / "open", theirs = dir / "theirs";
  std::ofstream(loose) << "rows";
  ::chmod(loose.c_str(), 0644);
  ::umask(0);
  EXPECT_FALSE(fileop::MakePrivateFile(db));
  EXPECT_FALSE(fileop::MakePrivateFile(loose));
  ::umask(old);
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(loose.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::getline(std::ifstream(loose), read);
  EXPECT_EQ(read, "rows");
  ::chmod(loose.c_str(), 0664);
  EXPECT_THROW(fileop::MakePrivateFile(loose), fileop::Refused);
  fs::create_symlink(db, theirs);
  ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_THROW(fileop::MakePrivateFile(theirs), fileop::Refused);
  fs::create_directory(open);
  ::chmod(open.c_str(), 0777);
  EXPECT_THROW(fileop::MakePrivateFile(open / "db"), fileop::Refused);
  EXPECT_FALSE(fs::exists(open / "db"));
  ASSERT_EQ(::stat(loose.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  fs::remove_all(dir);
}

// An open database's POSIX locks belong to the process and go with the close of any descriptor of
// the file: another process must still see them after the file is checked again, loose or not.
TEST(Secret, MakePrivateFileKeepsTheProcessLocks) {
  std::string tmpl = (fs::temp_directory_path() / "qv-locks-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  const fs::path db = dir / "db";
  for (mode_t mode : {0600, 0644}) {
    std::ofstream(db) << "rows";
    ::chmod(db.c_str(), mode);
    int fd = ::open(db.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lk {};
    lk.l_type = F_RDLCK;
    lk.l_whence = SEEK_SET;
    lk.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lk), 0);
    EXPECT_FALSE(fileop::MakePrivateFile(db));
    struct stat st {};
    ASSERT_EQ(::stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int other = ::open(db.c_str(), O_RDWR);
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_len = 1;
      ::_exit(other >= 0 && ::fcntl(other, F_GETLK, &probe) == 0 && probe.l_type == F_RDLCK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "lock lost, mode " << std::oct << mode;
    ::close(fd);
  }

  // A link to a file not there yet: the file is made at its target.
  const fs::path link = dir / "link", target = dir / "target";
  fs::create_symlink(target, link);
  EXPECT_FALSE(fileop::MakePrivateFile(link));
  struct stat st {};
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove_all(dir);
}

TEST(Secret, ConstantTimeEqual) {
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
}

}  // namespace
}  // namespace qv::secret
