/*
 * Runs lookups against databases built in memory, byte by byte, and against files loaded or
 * generated on disk. Builder lays out records and texts, collects index entries and writes the
 * index and header in Finish; FormsDatabase uses it to make one range for each way a location can
 * be stored, and Summary flattens a result so that a field filled by mistake shows up as well. The
 * damage tests cut or overwrite such a database. Init sets the process-wide database, so the
 * shipped-sample test has to call it before the free Search.
 */
#include "common/ipparser/ipparser.h"

#include <arpa/inet.h>
#include <iconv.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/errors/error.h"

namespace qv::ipparser {
namespace {

std::string Gbk(std::string_view utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size(), out_left = out.size();
  char* op = out.data();
  iconv(cd, &in, &in_left, &op, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

uint32_t Addr(const char* ip) {
  in_addr a{};
  inet_pton(AF_INET, ip, &a);
  return ntohl(a.s_addr);
}

// Lays out a database by hand so that every location form can be placed where a test wants it.
class Builder {
 public:
  uint32_t Here() const { return static_cast<uint32_t>(b_.size()); }
  Builder& Bytes(std::string_view s) { b_.append(s); return *this; }
  // Writes the low n bytes, lowest first: Le(8, 3) gives 08 00 00. One byte serves a mode, three
  // an offset, four an address.
  Builder& Le(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
  }
  Builder& Str(std::string_view utf8) { b_.append(Gbk(utf8)); b_.push_back('\0'); return *this; }
  // A data record whose location follows inline; returns its offset.
  uint32_t Record(uint32_t end) { uint32_t at = Here(); Le(end, 4); return at; }
  // Entries have to be added in ascending start order, because Finish writes them as given and the
  // lookup is a binary search.
  void Index(const char* start, uint32_t record) { index_.push_back({Addr(start), record}); }
  // Appends the index behind the records, then fills in the header, whose offsets are known at
  // that point. At least one entry is required, since the last offset is taken from size() - 1.
  std::string Finish() {
    uint32_t first = Here();
    for (auto [start, rec] : index_) Le(start, 4).Le(rec, 3);
    uint32_t last = first + static_cast<uint32_t>(index_.size() - 1) * IndexLen;
    for (int i = 0; i < 4; ++i) b_[i] = static_cast<char>((first >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; ++i) b_[4 + i] = static_cast<char>((last >> (8 * i)) & 0xff);
    return b_;
  }

 private:
  // Eight zero bytes hold the place of the header until Finish overwrites them.
  std::string b_ = std::string(8, '\0');
  std::vector<std::pair<uint32_t, uint32_t>> index_;
};

// Five ranges, one per location form.
std::string FormsDatabase() {
  Builder b;
  // The shared texts come first so that their offsets are known when later redirects name them.
  uint32_t shared_country = b.Here();
  b.Str("亚洲|中国|China|CN|*|电信");
  uint32_t shared_area = b.Here();
  b.Str("浙江省|杭州市|西湖区|330000|330100|330106|30.26|120.13");

  uint32_t r0 = b.Record(Addr("0.255.255.255"));  // inline country, inline area
  b.Str("*|保留地址|Reserved Address|*|*|*").Str("*");
  uint32_t r1 = b.Record(Addr("1.0.0.255"));  // mode 2: country by offset, area redirect 0
  b.Le(RedirectMode2, 1).Le(shared_country, 3).Le(RedirectMode2, 1).Le(0, 3);
  uint32_t p = b.Here();  // mode 1 target holding mode 2 + area redirect
  b.Le(RedirectMode2, 1).Le(shared_country, 3).Le(RedirectMode1, 1).Le(shared_area, 3);
  uint32_t r2 = b.Record(Addr("2.0.0.255"));
  b.Le(RedirectMode1, 1).Le(p, 3);
  uint32_t q = b.Here();  // mode 1 target holding the strings inline
  // Eight country items for six fields and nine area items for eight: the surplus has to be
  // dropped.
  b.Str("欧洲|德国|Germany|DE|*|*|extra|items").Str("黑森州|法兰克福|*|*|*|*|50.11|8.68|ignored");
  uint32_t r3 = b.Record(Addr("3.0.0.255"));
  b.Le(RedirectMode1, 1).Le(q, 3);
  uint32_t r4 = b.Record(Addr("255.255.255.255"));  // short country text
  b.Str("北美洲|美国|United States").Str("*");

  b.Index("0.0.0.0", r0);
  b.Index("1.0.0.0", r1);
  b.Index("2.0.0.0", r2);
  b.Index("3.0.0.0", r3);
  b.Index("4.0.0.0", r4);
  return b.Finish();
}

// The non-empty fields as "Name=value" words.
std::string Summary(const Res& r) {
  std::string s;
  auto add = [&](const char* name, const std::string& v) {
    if (!v.empty()) s += (s.empty() ? "" : " ") + std::string(name) + "=" + v;
  };
  add("IP", r.IP), add("Continent", r.Continent), add("CountryCn", r.CountryCn), add("CountryEn", r.CountryEn);
  add("CountryCode", r.CountryCode), add("RegionCode", r.RegionCode), add("TelecomOperator", r.TelecomOperator);
  add("Province", r.Province), add("City", r.City), add("District", r.District);
  add("AdminCodeLevel1", r.AdminCodeLevel1), add("AdminCodeLevel2", r.AdminCodeLevel2);
  add("AdminCodeLevel3", r.AdminCodeLevel3), add("Lat", r.Lat), add("Lng", r.Lng);
  return s;
}

TEST(IpDatabase, EachLocationFormAndRangeBoundary) {
  Database db(FormsDatabase());
  EXPECT_EQ(db.Count(), 5u);
  struct Case {
    const char* ip;
    const char* want;
  } cases[] = {
      {"0.0.0.0", "IP=0.0.0.0 CountryCn=保留地址 CountryEn=Reserved Address"},
      {"0.255.255.255", "IP=0.255.255.255 CountryCn=保留地址 CountryEn=Reserved Address"},
      {"1.0.0.0", "IP=1.0.0.0 Continent=亚洲 CountryCn=中国 CountryEn=China CountryCode=CN TelecomOperator=电信"},
      {"1.200.3.4", "IP=1.200.3.4 Continent=亚洲 CountryCn=中国 CountryEn=China CountryCode=CN TelecomOperator=电信"},
      {"2.0.0.1", "IP=2.0.0.1 Continent=亚洲 CountryCn=中国 CountryEn=China CountryCode=CN TelecomOperator=电信 "
       "Province=浙江省 City=杭州市 District=西湖区 AdminCodeLevel1=330000 AdminCodeLevel2=330100 "
       "AdminCodeLevel3=330106 Lat=30.26 Lng=120.13"},
      {"3.3.3.3", "IP=3.3.3.3 Continent=欧洲 CountryCn=德国 CountryEn=Germany CountryCode=DE Province=黑森州 "
       "City=法兰克福 Lat=50.11 Lng=8.68"},
      // the last range is found, up to the top of the address space
      {"4.0.0.0", "IP=4.0.0.0 Continent=北美洲 CountryCn=美国 CountryEn=United States"},
      {"255.255.255.255", "IP=255.255.255.255 Continent=北美洲 CountryCn=美国 CountryEn=United States"},
      {"::ffff:2.0.0.1", "IP=::ffff:2.0.0.1 Continent=亚洲 CountryCn=中国 CountryEn=China CountryCode=CN TelecomOperator=电信 "
       "Province=浙江省 City=杭州市 District=西湖区 AdminCodeLevel1=330000 AdminCodeLevel2=330100 "
       "AdminCodeLevel3=330106 Lat=30.26 Lng=120.13"},
  };
  for (const auto& c : cases) EXPECT_EQ(Summary(db.Search(c.ip)), c.want) << c.ip;
}

TEST(IpDatabase, AddressErrors) {
  Database db(FormsDatabase());
  struct Case {
    const char* ip;
    const char* error;
  } cases[] = {
      {"1.2.3", "IPInvalid"},     {"", "IPInvalid"},           {"1.2.3.256", "IPInvalid"},
      {"01.2.3.4", "IPInvalid"},  {"1.2.3.4 ", "IPInvalid"},  {"host.example", "IPInvalid"},
      {"::1", "OnlyIPv4"},     {"2001:db8::1", "OnlyIPv4"}, {"::1.2.3.4", "OnlyIPv4"},
  };
  for (const auto& c : cases) {
    try {
      db.Search(c.ip);
      ADD_FAILURE() << c.ip << " accepted";
    } catch (const PlainError& e) {
      EXPECT_EQ(e.name(), c.error) << c.ip;
    }
  }
}

TEST(IpDatabase, SmallIndexesAndUncoveredAddresses) {
  Builder b;
  uint32_t r = b.Record(Addr("255.255.255.255"));
  b.Str("亚洲|日本|Japan|JP|*|*").Str("东京都|*|*|*|*|*|*|*");
  b.Index("10.0.0.0", r);
  Database one(b.Finish());
  EXPECT_EQ(one.Search("10.0.0.0").CountryEn, "Japan");
  EXPECT_EQ(one.Search("200.1.1.1").Province, "东京都");
  // below the first start address no range covers the address
  EXPECT_EQ(Summary(one.Search("9.255.255.255")), "");
}

TEST(IpDatabase, DamagedDataNeverReadsOutside) {
  const std::string good = FormsDatabase();
  // No result is checked: a throw or a crash at some length is what would fail the test. The index
  // is at the end, so small cuts lose index entries and larger ones the whole index, then part of
  // the header.
  for (size_t len = 0; len < good.size(); ++len) {
    Database db(good.substr(0, len));
    for (const char* ip : {"0.0.0.1", "1.0.0.1", "2.0.0.1", "3.0.0.1", "9.9.9.9"}) db.Search(ip);
  }
  // a header pointing past the end, last before first, and a string without its zero byte
  std::string bad = good;
  bad[0] = bad[1] = bad[2] = bad[3] = '\xff';
  EXPECT_EQ(Database(bad).Search("1.1.1.1").IP, "");
  // header, one index record, then a record whose text runs to the end of the data
  std::string unterminated = std::string("\x08\0\0\0\x08\0\0\0", 8) + std::string("\0\0\0\0\x0f\0\0", 7) +
                             "\xff\xff\xff\xff" + "abc";
  // The text starts at offset 19 (header 8, index 7, end address 4) and no zero byte follows it,
  // so the record is unreadable and even IP stays empty.
  EXPECT_EQ(Database(unterminated).Search("1.1.1.1").IP, "");
  std::string swapped = good;
  std::swap_ranges(swapped.begin(), swapped.begin() + 4, swapped.begin() + 4);
  EXPECT_EQ(Database(swapped).Count(), 0u);
  EXPECT_EQ(Database(swapped).Search("1.1.1.1").IP, "");
}

TEST(IpDatabase, TextThatIsNotGbkBecomesEmpty) {
  EXPECT_EQ(GbkToUtf8(Gbk("本地局域网")), "本地局域网");
  EXPECT_EQ(GbkToUtf8("\x81"), "");
  Builder b;
  uint32_t r = b.Record(0xffffffff);
  // 0x20 cannot be a second byte, so the whole country text fails to convert and its valid "x" is
  // lost too; the area is converted separately and survives. The terminator is added by hand
  // because Bytes writes none.
  b.Bytes("\x81\x20|x").Bytes(std::string(1, '\0')).Str("省|市");
  b.Index("0.0.0.0", r);
  Res res = Database(b.Finish()).Search("8.8.8.8");
  EXPECT_EQ(res.Continent, "");
  EXPECT_EQ(res.CountryCn, "");
  EXPECT_EQ(res.Province, "省");
  EXPECT_EQ(res.City, "市");
}

TEST(IpDatabaseInit, MissingFileStopsTheStart) {
  try {
    Init("/nonexistent/qqwry.dat");
    FAIL();
  } catch (const PlainError& e) {
    EXPECT_EQ(e.name(), "IPv4DatabaseMissing");
  }
}

// The sample database shipped for development, made by scripts/make-ipdb.py.
TEST(IpDatabaseInit, ShippedSampleDatabase) {
  testing::internal::CaptureStderr();
  Init(QV_SOURCE_DIR "/configs/qqwry.dat");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, testing::HasSubstr("ipv4数据库从本地数据库文件 " QV_SOURCE_DIR "/configs/qqwry.dat 打开"));
  EXPECT_THAT(err, testing::ContainsRegex("ip库总数据量[0-9]+"));

  for (const char* ip : {"127.0.0.1", "10.1.2.3", "172.20.0.1", "192.168.1.1", "0.0.0.0", "255.255.255.255"}) {
    Res res;
    Search(ip, res);
    EXPECT_EQ(res.CountryEn, kReservedAddress) << ip;
    EXPECT_EQ(res.IP, ip);
  }
  Res res;
  Search("192.0.2.10", res);
  EXPECT_EQ(res.CountryCn + res.Province + res.City + res.District, "中国北京市北京市海淀区");
  Search("8.8.8.8", res);  // a gap between the sample ranges: known address, no location
  EXPECT_EQ(res.IP, "8.8.8.8");
  EXPECT_EQ(res.CountryEn, "");
}

// The script writes any ranges given to it; gaps become empty locations.
TEST(IpDatabaseInit, ScriptBuildsDatabaseFromRanges) {
  // The process id keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("qv-ipdb-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before the script reads it.
  std::ofstream(dir / "r.tsv") << "1.0.0.0\t1.0.0.255\t亚洲|中国|China|CN|*|*\t*\n"
                               << "5.0.0.0\t5.255.255.255\t亚洲|中国|China|CN|*|*\t上海市|上海市\n";
  std::string cmd = "/usr/bin/python3 " QV_SOURCE_DIR "/scripts/make-ipdb.py --tsv " + (dir / "r.tsv").string() +
                    " -o " + (dir / "db.dat").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "db.dat", std::ios::binary);
  Database db(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(db.Search("1.0.0.9").CountryCn, "中国");
  EXPECT_EQ(db.Search("1.0.0.9").Province, "");
  // One above the end of the first range: the lookup ignores end addresses, so the gap is empty
  // because the script gave it an index entry of its own.
  EXPECT_EQ(db.Search("1.0.1.0").CountryCn, "");
  EXPECT_EQ(db.Search("5.1.1.1").City, "上海市");
  EXPECT_EQ(db.Search("200.0.0.1").CountryCn, "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::ipparser
