// Node software packages, announcements with read marks and help articles against the real
// service on each engine: packages go up as real multipart uploads of tar.gz files made here.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "internal/model/pobj/announcement.h"
#include "internal/model/pobj/help.h"
#include "internal/model/pobj/version.h"
#include "support/app.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using data::Where;
using support::ExpectOutcome;
using support::Ok;

// ---------------------------------------------------------------------------------------------
// Package files

uint32_t Crc32(const std::string& data) {
  // Bitwise CRC-32 in the reflected form that gzip uses. `0u - (crc & 1u)` is all ones when the
  // low bit is set and zero otherwise, so the polynomial is applied without a branch. Empty input
  // gives 0, and "123456789" gives 0xCBF43926.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Appends the low `bytes` bytes of `v`, least significant first, and drops the rest: PutLe(out,
// 0x1234, 2) adds 0x34 and then 0x12.
void PutLe(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A ustar archive holding one file (or, without a name, the empty archive).
std::string Tar(const std::string& name, const std::string& content) {
  std::string out;
  if (!name.empty()) {
    // The header starts as zeros, so unused fields and the terminators after the texts need no
    // writing.
    std::string h(512, '\0');
    // Overwrites as many bytes as it is given, which keeps the header at 512 bytes. Nothing checks
    // field widths, so `name` has to fit the 100 bytes before the mode field.
    auto put = [&](size_t at, const std::string& s) { h.replace(at, s.size(), s); };
    char size[12];
    // Eleven octal digits and the terminator fill the 12-byte array. The 18-byte VERSION text
    // becomes "00000000022".
    std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(content.size()));
    put(0, name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    put(124, size);
    put(136, "00000000000");
    // The checksum is defined over the header with its own field read as eight spaces. They must
    // be in place before the sum, and the digits may go in only after it.
    put(148, "        ");
    h[156] = '0';
    put(257, "ustar");
    put(263, "00");
    unsigned sum = 0;
    // The unsigned char matters: a signed one would subtract for bytes above 127.
    for (unsigned char c : h) sum += c;
    char chk[8];
    std::snprintf(chk, sizeof chk, "%06o", sum);
    put(148, chk);
    out += h;
    out += content;
    // Pads the content to a full 512-byte block. The outer modulo turns a padding of 512 into 0
    // when the size already fits; 18 bytes get 494 more.
    out.append((512 - content.size() % 512) % 512, '\0');
  }
  // Two zero blocks end a tar archive, and on their own they are the empty archive.
  out.append(1024, '\0');
  return out;
}

// A gzip file of `payload` (stored deflate blocks) whose header carries `tag` as its extra field
// (none when `with_extra` is false).
std::string Gzip(const std::string& payload, const std::string& tag, bool with_extra = true) {
  // The ten fixed header bytes: magic, method 8 (deflate), flags with 0x04 announcing an extra
  // field, a zero time, no extra flags, and Unix as the system. With the time at zero, equal input
  // gives equal bytes.
  std::string out = {'\x1f', '\x8b', '\x08', static_cast<char>(with_extra ? 0x04 : 0x00), 0, 0, 0, 0, 0, '\x03'};
  if (with_extra) {
    // The length field has two bytes, so a tag must stay below 65536 bytes. The tag follows raw,
    // without subfield headers.
    PutLe(out, static_cast<uint32_t>(tag.size()), 2);
    out += tag;
  }
  size_t at = 0;
  // The body runs at least once, so an empty payload still gets the final block that a deflate
  // stream needs.
  do {
    // A stored block gives its length in 16 bits, hence at most 65535 bytes in each.
    size_t n = std::min<size_t>(payload.size() - at, 65535);
    // The lowest bit marks the last block and the zero type bits mean "stored". A stored block's
    // length starts on a byte boundary, so this header can be written as a whole byte.
    out.push_back(at + n == payload.size() ? 1 : 0);
    PutLe(out, static_cast<uint32_t>(n), 2);
    // The length is repeated as its complement, which readers check. For the 2048-byte archive of
    // Package() the pair is 00 08 and FF F7.
    PutLe(out, static_cast<uint32_t>(~n & 0xFFFF), 2);
    out.append(payload, at, n);
    at += n;
  } while (at < payload.size());
  // The trailer covers the uncompressed payload, not the blocks: first its CRC, then its size.
  PutLe(out, Crc32(payload), 4);
  PutLe(out, static_cast<uint32_t>(payload.size()), 4);
  return out;
}

// A marker word and three values separated by single spaces. The replies checked below name them,
// in this order, ats, golang and ipWarehouse.
constexpr char kTag[] = "APVv1 9.1.2 1.0.3 2.4.1";

// The archive text stays the same whatever `tag` says, so a test that passes another tag shows
// that the service reads the gzip header and not the VERSION file.
std::string Package(const std::string& tag = kTag) { return Gzip(Tar("VERSION", "9.1.2 1.0.3 2.4.1\n"), tag); }

// One part of a form. Without a filename it is sent as a plain field.
struct Field {
  std::string name;
  std::string value;
  std::string filename;  // set: a file part
};

// Must not occur inside a part's value, since Multipart neither checks nor escapes the values.
constexpr char kBoundary[] = "----quorvel-test-7f3a";

// Each part opens with "--" and the boundary, and a blank line separates its headers from the
// value; the closing line has a further "--" at its end. File names go in unescaped, so a name
// with "../" reaches the service as written.
std::string Multipart(const std::vector<Field>& fields) {
  std::string body;
  for (const auto& f : fields) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + f.name + "\"";
    if (!f.filename.empty()) body += "; filename=\"" + f.filename + "\"\r\nContent-Type: application/gzip";
    body += "\r\n\r\n" + f.value + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

// Reads in binary mode so the bytes can be compared exactly. A file that cannot be opened yields
// an empty string, which then fails the comparison with a package.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A missing key, a null and a non-string all read as "", so a check against "" does not prove that
// the field is present.
std::string Text(const json::object& o, const char* key) {
  return o.contains(key) && o.at(key).is_string() ? std::string(o.at(key).as_string()) : "";
}

// -1 stands for a missing or non-integer field, which keeps it apart from a real 0.
int64_t Int(const json::object& o, const char* key) {
  return o.contains(key) && o.at(key).is_int64() ? o.at(key).as_int64() : -1;
}

// An absent or null list reads as empty. The static fallback lets the function return a reference
// in both cases; otherwise the reference points into `data`, which must outlive it.
const json::array& List(const json::object& data) {
  static const json::array kNone;
  return data.contains("list") && data.at("list").is_array() ? data.at("list").as_array() : kNone;
}

// Keeps the order of the reply, so callers can check sorting. An entry without the key adds "" and
// so still counts.
std::vector<std::string> Column(const json::object& data, const char* key) {
  std::vector<std::string> out;
  for (const auto& item : List(data)) out.push_back(Text(item.as_object(), key));
  return out;
}

// Starts a service on the engine's database for each test and signs in an administrator. Requests
// go through the sessions, while `store_` is a separate handle for checking what was really
// stored.
class Content : public support::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked before anything is built on it.
    if (IsSkipped() || HasFatalFailure()) return;
    app_ = std::make_unique<support::App>(support::ConfigParams{}, db().config());
    // Must succeed before the sign-in below. On failure this leaves SetUp with `store_` still
    // null.
    ASSERT_TRUE(app_->Start());
    admin_ = app_->AdminSession();
    store_ = app_->OpenDb();
  }
  void TearDown() override {
    // `app_` is null when SetUp returned early. For a service that is still running, a clean exit
    // is part of the test's result.
    if (app_ && app_->svc().Running()) {
      EXPECT_EQ(app_->Stop(), 0) << app_->Output();
    }
  }

  // Sends the form with exactly the given token. An empty one leaves the Authorization header out,
  // which is how the tests make an anonymous upload.
  support::Reply UploadForm(const std::vector<Field>& fields, const std::string& token) const {
    support::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return support::Client(app_->AdminPort())
        .PostRaw("/api/v1/version/upload", Multipart(fields), std::string("multipart/form-data; boundary=") + kBoundary, h);
  }
  // Uploads as the administrator. An empty `version` or `action` leaves the field out of the form
  // instead of sending it blank.
  support::Reply Upload(const std::string& version, const std::string& file, const std::string& name = "node.tar.gz",
                        const std::string& action = "") const {
    std::vector<Field> f{{"file", file, name}};
    if (!version.empty()) f.push_back({"version", version, ""});
    if (!action.empty()) f.push_back({"action", action, ""});
    return UploadForm(f, admin_.token());
  }
  // Creates a customer (in `group` when given) and signs it in on the customer listener.
  support::Client Customer(const std::string& name, const std::string& group = "") {
    json::object body{{"name", name}, {"password", "secret-1"}, {"role", 2}, {"email", name + "@example.com"}};
    // Without a group the field is omitted, and such a customer sees only announcements addressed
    // to "-1", as bob does below.
    if (!group.empty()) body["group_id"] = group;
    Ok(admin_.Post("/api/v1/user/create", body));
    return app_->CustomerSession(name, "secret-1");
  }
  data::Db Db() { return store_->DB(Context::Background()); }

  std::unique_ptr<support::App> app_;
  support::Client admin_;
  std::unique_ptr<data::Data> store_;
};

// ---------------------------------------------------------------------------------------------

TEST_P(Content, PackagesAreUploadedReadAndStored) {
  const std::string pkg = Package();

  // Only an administrator's token passes the upload guard.
  ExpectOutcome(UploadForm({{"file", pkg, "node.tar.gz"}}, ""), 6500, "用户令牌检验失败,请重新登录");
  // A correctly signed-in customer is refused for the role, with another message than the missing
  // token above.
  support::Client customer = Customer("carol");
  ExpectOutcome(UploadForm({{"file", pkg, "node.tar.gz"}}, customer.token()), 6500, "no permission");

  // action=version reads the tag and stores nothing; the reply is written as text/plain.
  support::Reply read = Upload("ignored", pkg, "node.tar.gz", "version");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.Header("Content-Type"), "text/plain");
  // Compared as raw text, which also pins the key order and rules out further fields.
  EXPECT_EQ(read.body, R"({"code":6200,"msg":"success","data":{"ats":"9.1.2","golang":"1.0.3","ipWarehouse":"2.4.1"}})");
  // Text after the fourth word is ignored.
  auto extra_words = Ok(Upload("", Package("APVv1 a b c d"), "node.tar.gz", "version"));
  EXPECT_EQ(Text(extra_words, "ats") + Text(extra_words, "golang") + Text(extra_words, "ipWarehouse"), "abc");

  // Each row breaks one condition of an upload that would otherwise pass. Names are given in full
  // because the suffix check is case-sensitive.
  struct Refused {
    const char* why;
    std::string version, file, name, message;
  } refused[] = {
      {"not .tar.gz", "1.0.7", pkg, "node.tgz", "只能上传tar.gz文件"},
      {"upper-case suffix", "1.0.7", pkg, "node.TAR.GZ", "只能上传tar.gz文件"},
      {"no extra field", "1.0.7", Gzip(Tar("", ""), kTag, false), "node.tar.gz", "未获取到文件版本"},
      {"other tag word", "1.0.7", Package("APVv2 a b c"), "node.tar.gz", "未获取到文件版本"},
      {"longer tag word", "1.0.7", Package("xAPVv1 a b c"), "node.tar.gz", "未获取到文件版本"},
      {"not gzip", "1.0.7", "plain text", "node.tar.gz", "gzip: invalid header"},
      {"no version", "", pkg, "node.tar.gz", "ErrorMissingCondition"},
      {"31 characters", std::string(31, '7'), pkg, "node.tar.gz", "版本号最多30字符"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.why);
    support::Reply reply = Upload(r.version, r.file, r.name);
    // The refusals do not share one code, so either is accepted as long as the message matches.
    EXPECT_TRUE(support::HasOutcome(reply, 6400, r.message) || support::HasOutcome(reply, 6500, r.message))
        << support::Outcome(reply);
  }
  EXPECT_EQ(Db().Count<pobj::Version>(), 0);
  const fs::path store = app_->svc().WorkDir() / "share" / "version";
  // The existence test comes first because is_empty throws on a missing path, and the service need
  // not have created the directory yet.
  EXPECT_TRUE(!fs::exists(store) || fs::is_empty(store));

  // The first package, then a newer one that takes the newest mark.
  auto first = Ok(Upload("1.0.6", pkg));
  auto second = Ok(Upload("1.0.7", pkg));
  const std::string first_id = Text(first, "id"), second_id = Text(second, "id");
  // Stops here on an empty id, since std::stoll below would throw on it.
  ASSERT_FALSE(second_id.empty());
  auto row = Db().Get<pobj::Version>(std::stoll(second_id));
  ASSERT_TRUE(row);
  // The row keeps the tag as one raw text; the API shows the same column split into JSON, as
  // checked further down for 1.0.8.
  EXPECT_EQ(row->NodeVersion, kTag);
  EXPECT_EQ(row->Newest, 1);
  EXPECT_EQ(row->FileName, "node.tar.gz");
  EXPECT_EQ(row->FileDir, "./share/version/" + second_id + "/node.tar.gz");
  EXPECT_EQ(row->FileSize, static_cast<int64_t>(pkg.size()));
  // The mark is 1 for the newest package and 2 for the others, so the second upload has to rewrite
  // the first row.
  EXPECT_EQ(Db().Get<pobj::Version>(std::stoll(first_id))->Newest, 2);
  const fs::path file = store / second_id / "node.tar.gz";
  EXPECT_EQ(ReadFile(file), pkg);
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask removes the file type bits and keeps the permissions along with setuid, setgid and
  // sticky, so the match is exact.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The admin listener serves the store read-only.
  EXPECT_EQ(support::Get(app_->AdminPort(), "/share/version/" + second_id + "/node.tar.gz").body, pkg);
  // ... and nothing outside it, neither by ".." nor through a link planted in the store.
  fs::create_directory_symlink(app_->svc().WorkDir() / "configs", store / "out");
  // "%2e%2e" is an encoded "..". The body is checked and not the status, so it does not matter in
  // which way the service refuses.
  for (const char* path : {"/share/version/%2e%2e/%2e%2e/configs/config.yaml", "/share/version/out/config.yaml"})
    EXPECT_EQ(support::Get(app_->AdminPort(), path).body.find("dbConfig"), std::string::npos) << path;
  // Removes the link itself, not the directory it points to.
  fs::remove(store / "out");

  // A client's path is cut to its last element; the file stays inside the package directory.
  auto pathy = Ok(Upload("path", pkg, "../../etc/evil.tar.gz"));
  EXPECT_EQ(Text(pathy, "file_name"), "evil.tar.gz");
  EXPECT_TRUE(fs::exists(store / Text(pathy, "id") / "evil.tar.gz"));

  // Version texts are unique as stored: a framed copy is refused too.
  ExpectOutcome(Upload("1.0.7", pkg), 6400, "版本号已存在");
  ExpectOutcome(Upload(" 1.0.7", pkg), 6400, "版本号已存在");

  // 1536 bytes: an empty archive under a padded tag.
  const std::string padded = std::string(kTag) + " ";
  std::string small = Gzip(Tar("", ""), padded);
  // The first build only measures. The tag is stored raw and its length field has a fixed size, so
  // each filler byte adds exactly one: the first build has 1073 bytes, and 463 more make 1536,
  // which is 1.50KB.
  small = Gzip(Tar("", ""), padded + std::string(1536 - small.size(), 'x'));
  ASSERT_EQ(small.size(), 1536u);
  auto sized = Ok(Upload("1.0.8", small));
  EXPECT_EQ(Text(sized, "file_size"), "1.50KB");
  EXPECT_EQ(Text(sized, "node_version"), R"({"ats":"9.1.2","golang":"1.0.3","ipWarehouse":"2.4.1"})");
  EXPECT_EQ(sized.at("newest"), json::value(true));

  // The list orders by the byte size, not by its text.
  auto by_size = Ok(admin_.Get("/api/v1/version/query?sort=file_size&order=asc"));
  // The four are 1.0.6, 1.0.7, "path" and 1.0.8; the refused duplicates left no row.
  EXPECT_EQ(Int(by_size, "total"), 4);
  EXPECT_EQ(Int(by_size, "count"), 4);
  // 1.0.8 has 1536 bytes, while the other three share the 2096-byte package.
  EXPECT_EQ(Column(by_size, "version").front(), "1.0.8");
  ExpectOutcome(admin_.Get("/api/v1/version/query?sort=file_size;x"), 6400, "ErrorSortIllegal");
}

TEST_P(Content, PackageMarksAndDeletion) {
  const std::string pkg = Package();
  const std::string a = Text(Ok(Upload("a", pkg)), "id");
  const std::string b = Text(Ok(Upload("b", pkg)), "id");
  const fs::path store = app_->svc().WorkDir() / "share" / "version";
  // Reads the marks from the database and returns every marked id, so comparing with a one-element
  // list also proves that no second package holds the mark.
  auto newest = [&] {
    std::vector<std::string> out;
    for (const auto& v : Db().Find<pobj::Version>(Where("f_newest = ?", 1))) out.push_back(std::to_string(v.ID));
    return out;
  };

  // `b` was uploaded last and therefore holds the mark.
  ExpectOutcome(admin_.Post("/api/v1/version/delete", {{"id", b}}), 6400, "无法删除最新版本");
  // The mark moves; renaming to a text in use is refused.
  auto moved = Ok(admin_.Post("/api/v1/version/update", {{"id", a}, {"newest", true}, {"version", "a2"}}));
  EXPECT_EQ(Text(moved, "version"), "a2");
  EXPECT_EQ(newest(), std::vector<std::string>{a});
  ExpectOutcome(admin_.Post("/api/v1/version/update", {{"id", b}, {"newest", false}, {"version", "a2"}}), 6400,
                "版本号已存在");
  // An unknown id is refused and leaves the mark where it was.
  ExpectOutcome(admin_.Post("/api/v1/version/update", {{"id", "12345"}, {"newest", true}}), 6404, "ErrorNotFound");
  // An id that is no number is a bad request with 6400, whereas a well-formed but unknown one
  // above gives 6404.
  ExpectOutcome(admin_.Post("/api/v1/version/update", {{"id", "x"}, {"newest", true}}), 6400,
                "ErrorMissingCondition");
  // Checked after all three refusals, so a mark cleared before the failing step would show up
  // here.
  EXPECT_EQ(newest(), std::vector<std::string>{a});

  // Another package goes with its directory; an unknown id changes nothing.
  ASSERT_TRUE(fs::exists(store / b / "node.tar.gz"));
  Ok(admin_.Post("/api/v1/version/delete", {{"id", b}}));
  EXPECT_FALSE(Db().Get<pobj::Version>(std::stoll(b)));
  EXPECT_FALSE(fs::exists(store / b));
  Ok(admin_.Post("/api/v1/version/delete", {{"id", "12345"}}));
  // Clearing the mark of the newest leaves none; then it can go.
  Ok(admin_.Post("/api/v1/version/update", {{"id", a}, {"newest", false}}));
  // The service must not hand the mark back on its own, even to the only package left.
  EXPECT_TRUE(newest().empty());
  Ok(admin_.Post("/api/v1/version/delete", {{"id", a}}));
  EXPECT_EQ(Db().Count<pobj::Version>(), 0);

  // Create stores nothing.
  auto created = Ok(admin_.Post("/api/v1/version/create", {{"version", "9"}}));
  EXPECT_EQ(Text(created, "id"), "");
  EXPECT_EQ(Db().Count<pobj::Version>(), 0);
}

// ---------------------------------------------------------------------------------------------

struct Window {
  // Unix seconds. A `from` of 0 asks Announcement() for its default window.
  int64_t from, to;
};

// Adds two customer groups and a fixed "now" to the running service, so audiences and time windows
// can be built from known values.
class Announcements : public Content {
 protected:
  void SetUp() override {
    Content::SetUp();
    // Needed again here: a fatal failure in Content::SetUp returns to this function, and `admin_`
    // may have no session.
    if (IsSkipped() || HasFatalFailure()) return;
    group_a_ = Text(Ok(admin_.Post("/api/v1/user/group/create", {{"name", "group-a"}})), "id");
    group_b_ = Text(Ok(admin_.Post("/api/v1/user/group/create", {{"name", "group-b"}})), "id");
    // Taken once, so every window and later comparison in a test refers to the same second.
    now_ = std::time(nullptr);
  }
  // Builds a valid request body from which each test changes what it needs. `groups` is a
  // comma-separated list of group ids, or "-1" alone for everyone.
  json::object Announcement(const std::string& title, const std::string& groups, int64_t priority = 1,
                            int present = 1, int status = 1, Window w = {0, 0}) {
    // The default window runs from an hour ago to an hour ahead, so it is open during the test. A
    // case that wants a missing end has to give a nonzero start, such as {1, 0}, or it would get
    // this window.
    if (w.from == 0) w = {now_ - 3600, now_ + 3600};
    return {{"title", title},     {"content", "body of " + title},
            {"effect_from_at", w.from}, {"effect_to_at", w.to},
            {"priority", priority}, {"present", present},
            {"status", status},   {"user_group_ids", groups}};
  }
  std::string Create(const json::object& body) {
    return Text(Ok(admin_.Post("/api/v1/announcement/create", body)), "id");
  }
  std::vector<std::string> Titles(const support::Client& c, const std::string& query = "") {
    return Column(Ok(c.Get("/api/v1/announcement/query" + query)), "title");
  }

  std::string group_a_, group_b_;
  int64_t now_ = 0;
};

TEST_P(Announcements, CreateChecksTheAudienceAndTheFields) {
  // Each body departs from the valid default in one point. The window from now_ to now_ shows that
  // start and end may not be equal, and 2^40 would become 0 if cut to 32 bits, so it must be
  // refused before any narrowing.
  struct Case {
    const char* why;
    json::object body;
    int64_t code;
    std::string what;
  } cases[] = {
      {"-1 mixed with a group", Announcement("t", "-1," + group_a_), 6400, "ErrorUserGroupIllegal"},
      {"unknown group", Announcement("t", "12345"), 6400, "ErrorUserGroupIllegal"},
      {"repeated group", Announcement("t", group_a_ + "," + group_a_), 6400, "ErrorUserGroupIllegal"},
      {"empty item", Announcement("t", group_a_ + ","), 6400, "ErrorUserGroupIllegal"},
      {"empty title", Announcement("", "-1"), 6400, "ErrorMissingCondition"},
      {"blank title", Announcement("   ", "-1"), 6400, "ErrorRequired"},
      {"priority 0", Announcement("t", "-1", 0), 6400, "ErrorRequired"},
      {"31 characters", Announcement(std::string(31, 'x'), "-1"), 6400, "标题最多30字符"},
      {"no window", Announcement("t", "-1", 1, 1, 1, {1, 0}), 6400, "缺失生效有效时间"},
      {"empty window", Announcement("t", "-1", 1, 1, 1, {now_, now_}), 6400, "生效开始时间不能大于等于生效截止时间"},
      {"status 3", Announcement("t", "-1", 1, 1, 3), 6400, "ErrorIllegalStatus"},
      {"form 3", Announcement("t", "-1", 1, 3), 6400, "非法的呈现形式"},
      {"priority beyond 32 bits", Announcement("t", "-1", int64_t{1} << 40), 6400, "优先级超出范围"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    ExpectOutcome(admin_.Post("/api/v1/announcement/create", c.body), c.code, c.what);
  }
  // A refusal must come before anything is written.
  EXPECT_EQ(Db().Count<pobj::Announcement>(), 0);

  // Thirty Chinese characters fit; the status defaults to shown; titles are unique as stored.
  const std::string chinese = [] {
    std::string s;
    // Each of these characters takes three bytes in UTF-8, so the title has 90 bytes and passes
    // only if the limit counts characters.
    for (int i = 0; i < 30; ++i) s += "公";
    return s;
  }();
  auto body = Announcement(chinese, group_a_ + "," + group_b_);
  body.erase("status");
  auto made = Ok(admin_.Post("/api/v1/announcement/create", body));
  EXPECT_EQ(Int(made, "status"), 1);
  EXPECT_EQ(Text(made, "user_group_ids"), group_a_ + "," + group_b_);
  ExpectOutcome(admin_.Post("/api/v1/announcement/create", Announcement(chinese, "-1")), 6400, "标题已存在");
  ExpectOutcome(admin_.Post("/api/v1/announcement/create", Announcement(" " + chinese + " ", "-1")), 6400, "标题已存在");
}

TEST_P(Announcements, CustomersSeeTheirAudienceAndMarkWhatTheyRead) {
  support::Client alice = Customer("alice", group_a_);
  support::Client bob = Customer("bob");
  // Apart from the first two, each announcement is there for one property: form 2, status 2, a
  // window not yet open, or a group that neither customer belongs to.
  const std::string all = Create(Announcement("to all", "-1", 5));
  const std::string a_first = Create(Announcement("to a", group_a_, 1));
  Create(Announcement("to a, form 2", group_a_, 3, 2));
  Create(Announcement("withheld", "-1", 1, 1, 2));
  Create(Announcement("later", "-1", 1, 1, 1, {now_ + 3600, now_ + 7200}));
  Create(Announcement("to b", group_b_, 1));

  // The order of the plain list is not part of this check, so the titles are sorted before
  // comparing.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(Titles(alice)), (std::vector<std::string>{"to a", "to a, form 2", "to all"}));
  EXPECT_EQ(Titles(bob), std::vector<std::string>{"to all"});
  // Unread mode: form 1 only, lowest priority first.
  EXPECT_EQ(Titles(alice, "?bullet=true"), (std::vector<std::string>{"to a", "to all"}));

  // Marked twice on purpose: the second request must succeed and still leave a single row.
  Ok(alice.Post("/api/v1/announcement/bullet", {{"id", a_first}}));
  Ok(alice.Post("/api/v1/announcement/bullet", {{"id", a_first}}));
  EXPECT_EQ(Db().Count<pobj::AnnouncementBullet>(Where("f_announcement_id = ?", std::stoll(a_first))), 1);
  EXPECT_EQ(Titles(alice, "?bullet=true"), std::vector<std::string>{"to all"});
  // A read mark affects only the unread mode; the plain list still has all three.
  EXPECT_EQ(Titles(alice).size(), 3u);

  // Deleting takes the read marks with it; a deleted announcement cannot be marked.
  Ok(admin_.Post("/api/v1/announcement/delete", {{"id", a_first}}));
  // Alice's mark was the only one, so the whole table must be empty.
  EXPECT_EQ(Db().Count<pobj::AnnouncementBullet>(), 0);
  ExpectOutcome(alice.Post("/api/v1/announcement/bullet", {{"id", a_first}}), 6400, "该公告不存在");
  ExpectOutcome(alice.Post("/api/v1/announcement/bullet", {{"id", ""}}), 6400, "ErrorMissingCondition");
  Ok(admin_.Post("/api/v1/announcement/delete", {{"id", "12345"}}));
  EXPECT_EQ(sorted(Titles(alice)), (std::vector<std::string>{"to a, form 2", "to all"}));
}

TEST_P(Announcements, UpdatesKeepTheAudienceGrowing) {
  const std::string a = Create(Announcement("for a", group_a_));
  const std::string all = Create(Announcement("for all", "-1"));
  auto update = [&](json::object body) { return admin_.Post("/api/v1/announcement/update", body); };

  // An update may add groups to the audience but not take any away. Going from "-1" to one group
  // counts as taking away, and "-1" still cannot be mixed with group ids.
  auto widened = Ok(update({{"id", a}, {"user_group_ids", group_a_ + "," + group_b_}}));
  EXPECT_EQ(Text(widened, "user_group_ids"), group_a_ + "," + group_b_);
  ExpectOutcome(update({{"id", a}, {"user_group_ids", group_a_}}), 6400, "用户组只能新增不能删除");
  ExpectOutcome(update({{"id", all}, {"user_group_ids", group_a_}}), 6400, "用户组只能新增不能删除");
  ExpectOutcome(update({{"id", a}, {"user_group_ids", group_a_ + "," + group_b_ + ",-1"}}), 6400,
                "ErrorUserGroupIllegal");
  // Against the stored end this start would be valid, yet it is refused: a start sent without an
  // end is not paired with the stored one. An end on its own, as in the next request, is accepted.
  ExpectOutcome(update({{"id", a}, {"effect_from_at", now_ - 60}}), 6400, "生效开始时间不能大于等于生效截止时间");
  Ok(update({{"id", a}, {"effect_to_at", now_ + 60}}));
  ExpectOutcome(update({{"id", "12345"}}), 6404, "ErrorNotFound");
  ExpectOutcome(update({{"id", a}, {"status", 3}}), 6400, "ErrorIllegalStatus");

  // Only the id: the row comes back as it was, with a new update time.
  auto before = Db().Get<pobj::Announcement>(std::stoll(a));
  auto same = Ok(update({{"id", a}}));
  EXPECT_EQ(Text(same, "content"), before->Content);
  EXPECT_EQ(Int(same, "effect_to_at"), now_ + 60);
}

TEST_P(Announcements, AdminListFiltersAndSorts) {
  // Created in reverse title order, so ascending output cannot simply be creation order.
  Create(Announcement("beta", "-1"));
  Create(Announcement("alpha", "-1"));
  auto asc = Ok(admin_.Get("/api/v1/announcement/query?sort=title&order=asc"));
  EXPECT_EQ(Column(asc, "title"), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(Int(asc, "total"), 2);
  // Descending order is beta, alpha; skipping one leaves alpha. `total` counts all matches, while
  // `count` covers only this page.
  auto page = Ok(admin_.Get("/api/v1/announcement/query?sort=title&order=desc&limit=1&offset=1"));
  EXPECT_EQ(Column(page, "title"), std::vector<std::string>{"alpha"});
  EXPECT_EQ(Int(page, "total"), 2);
  EXPECT_EQ(Int(page, "count"), 1);
  EXPECT_EQ(Column(Ok(admin_.Get("/api/v1/announcement/query?keyword=lph")), "title"), std::vector<std::string>{"alpha"});

  auto none = Ok(admin_.Get("/api/v1/announcement/query?keyword=zzz"));
  EXPECT_EQ(Int(none, "total"), 0);
  EXPECT_EQ(Int(none, "count"), 0);
  // An empty result is sent as null and not as [], a difference that List() would hide.
  EXPECT_TRUE(none.at("list").is_null());
  ExpectOutcome(admin_.Get("/api/v1/announcement/query?created_from=1"), 6400, "ErrorTimeIllegal");
  ExpectOutcome(admin_.Get("/api/v1/announcement/query?sort=title;drop"), 6400, "ErrorSortIllegal");
  ExpectOutcome(admin_.Get("/api/v1/announcement/query?order=up"), 6400, "ErrorOrderIllegal");
}

// ---------------------------------------------------------------------------------------------

using Help = Content;

// The alias shares the fixture with Content, but GoogleTest registers the tests under the suite
// name Help.
TEST_P(Help, ArticlesKeepUniqueTitlesAndLabels) {
  // Returns the raw reply, so the same helper serves refusals and successes.
  auto create = [&](const std::string& title, const std::string& label, int64_t priority = 5,
                    const std::string& content = "how to") {
    return admin_.Post("/api/v1/help/create",
                       {{"title", title}, {"content", content}, {"priority", priority}, {"label", label}});
  };
  // The replies are stored in the rows, so all requests are sent while the array is built and the
  // loop only checks them. 2^32 + 1 would become a valid 1 if cut to 32 bits, so the range has to
  // be checked on the full value.
  struct Case {
    const char* why;
    support::Reply reply;
    int64_t code;
    std::string what;
  } cases[] = {
      {"no label", create("t", ""), 6400, "ErrorMissingCondition"},
      {"priority 1000", create("t", "l", 1000), 6400, "优先级范围1-999"},
      {"priority -1", create("t", "l", -1), 6400, "优先级范围1-999"},
      {"priority beyond 32 bits", create("t", "l", (int64_t{1} << 32) + 1), 6400, "优先级范围1-999"},
      {"priority 0", create("t", "l", 0), 6400, "ErrorRequired"},
      {"501 characters", create("t", "l", 5, std::string(501, 'c')), 6400, "内容最多500字符"},
      {"31-character label", create("t", std::string(31, 'l')), 6400, "标签最多30字符"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    ExpectOutcome(c.reply, c.code, c.what);
  }
  EXPECT_EQ(Db().Count<pobj::Help>(), 0);

  // 999 and 500 characters are the largest accepted values, and the title is stored without its
  // outer spaces.
  auto first = Ok(create("  Billing  ", "money", 999, std::string(500, 'c')));
  EXPECT_EQ(Text(first, "title"), "Billing");
  // Duplicates answer 6500 here, unlike the 6400 given for bad fields.
  ExpectOutcome(create("Billing", "other"), 6500, "标题已存在");
  ExpectOutcome(create("Sites", "money"), 6500, "标签已存在");
  // Priority 3 against 999 puts this article first in the ascending list below.
  const std::string sites = Text(Ok(create("Sites", "domains", 3)), "id");
  const std::string id = Text(first, "id");

  // Updates: own title and label pass, another article's are refused, 0 keeps the priority.
  auto update = [&](json::object body) { return admin_.Post("/api/v1/help/update", body); };
  Ok(update({{"id", id}, {"title", "Billing"}, {"label", "money"}}));
  ExpectOutcome(update({{"id", id}, {"title", " Sites "}}), 6500, "标题已存在");
  ExpectOutcome(update({{"id", id}, {"label", "domains"}}), 6500, "标签已存在");
  auto kept = Ok(update({{"id", id}, {"content", "new"}}));
  EXPECT_EQ(Int(kept, "priority"), 999);
  EXPECT_EQ(Text(kept, "content"), "new");
  // An unknown id counts as success with null data, unlike packages and announcements, which
  // answer 6404. The reply is therefore read by hand and not as an object.
  support::Reply unknown = update({{"id", "12345"}, {"content", "x"}});
  EXPECT_EQ(support::Read(unknown).code, support::kSuccess);
  EXPECT_TRUE(support::Read(unknown).data.is_null());
  ExpectOutcome(update({{"content", "x"}}), 6400, "ErrorMissingCondition");

  // Lists: the admin title filter, the customer keyword over title and label, labels only.
  EXPECT_EQ(Column(Ok(admin_.Get("/api/v1/help/query?title=ill")), "title"), std::vector<std::string>{"Billing"});
  support::Client customer = Customer("dave");
  // "domain" occurs only in the label of Sites, so this match proves that the keyword covers
  // labels.
  EXPECT_EQ(Column(Ok(customer.Get("/api/v1/help/query?keyword=domain")), "title"), std::vector<std::string>{"Sites"});
  auto labels = Ok(customer.Get("/api/v1/help/query?select=label&sort=priority&order=asc"));
  // Fatal, because the next line takes the first element.
  ASSERT_EQ(List(labels).size(), 2u);
  const auto& item = List(labels)[0].as_object();
  EXPECT_EQ(Text(item, "label"), "domains");
  // Fields that were not selected are still present with zero values: the id is the text "0", and
  // Int() would give -1 for a missing time.
  EXPECT_EQ(Text(item, "id"), "0");
  EXPECT_EQ(Text(item, "title"), "");
  EXPECT_EQ(Int(item, "created_at"), 0);
  ExpectOutcome(customer.Get("/api/v1/help/query?select=title"), 6400, "非法的过滤字段");
  ExpectOutcome(customer.Get("/api/v1/help/query?sort=title,label"), 6400, "ErrorSortIllegal");
  auto none = Ok(customer.Get("/api/v1/help/query?keyword=nothing"));
  EXPECT_TRUE(none.at("list").is_null());
  EXPECT_EQ(Int(none, "total"), 0);

  // Delete: unknown ids and texts that are no number match nothing.
  ExpectOutcome(admin_.Post("/api/v1/help/delete", {{"ids", json::array{}}}), 6400, "ErrorMissingCondition");
  Ok(admin_.Post("/api/v1/help/delete", {{"ids", json::array{sites, "12345", "abc"}}}));
  // Only `sites` matched, so Billing remains; the two other entries did not make the request fail.
  EXPECT_EQ(Db().Count<pobj::Help>(), 1);
}

// Parameterized tests run only when their suite is instantiated, and that goes by suite name. The
// derived fixture and the alias therefore need their own lines, as would any new suite.
QV_ENGINE_SUITE(Content);
QV_ENGINE_SUITE(Announcements);
QV_ENGINE_SUITE(Help);

}  // namespace
}  // namespace qv
