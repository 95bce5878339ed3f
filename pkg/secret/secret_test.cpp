#include "pkg/secret/secret.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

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

  // A hand-written file with loose permissions is read (trailing newline dropped) and tightened.
  fs::path hand = dir / "hand";
  std::ofstream(hand) << "mine\r\n";
  ::chmod(hand.c_str(), 0644);
  EXPECT_EQ(LoadOrCreate(hand, gen), "mine");
  ASSERT_EQ(::stat(hand.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::ofstream(dir / "empty") << "\n";
  EXPECT_THROW(LoadOrCreate(dir / "empty", gen), std::runtime_error);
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
