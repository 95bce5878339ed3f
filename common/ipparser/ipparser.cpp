/*
 * Looks up the location of an IPv4 address in a database image held in memory. Init reads the file
 * and puts a Database behind Process(), which the free Search then queries; that pointer is
 * replaced without a lock, so Init has to finish before other threads search. A lookup turns the
 * address into a number, binary-searches the index for its range, follows the record's redirects
 * to two GBK texts, converts them to UTF-8 and splits them into the fields of Res. Bad addresses
 * throw, while damaged data gives an empty record.
 */
#include "common/ipparser/ipparser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "common/ipparser/errors.h"
#include "pkg/errors/error.h"
#include "pkg/log/log.h"

namespace qv::ipparser {
namespace {

// Every read is bounds-checked: a damaged file answers the empty record, never a stray read.
class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}

  std::optional<uint32_t> U8(uint64_t pos) const {
    if (pos >= d_.size()) return std::nullopt;
    return static_cast<uint8_t>(d_[pos]);
  }
  // Builds the number from the highest byte down, so the bytes 0f 00 00 give 15. Callers pass n of
  // 3 or 4, which fits 32 bits.
  std::optional<uint32_t> Le(uint64_t pos, int n) const {
    if (pos + n > d_.size()) return std::nullopt;
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(d_[pos + i]);
    return v;
  }
  // The zero-terminated string at pos; nullopt when no terminator is inside the data.
  std::optional<std::string_view> CStr(uint64_t pos) const {
    if (pos >= d_.size()) return std::nullopt;
    size_t end = d_.find('\0', pos);
    if (end == std::string_view::npos) return std::nullopt;
    return d_.substr(pos, end - pos);
  }

 private:
  std::string_view d_;
};

struct Texts {
  std::string_view country;
  std::string_view area;
};

// Follows at most one redirect: the target is read as text even if it starts with a mode byte, so
// looping offsets cannot hang a lookup. Offset 0 stands for no area.
std::optional<std::string_view> ReadArea(const Reader& r, uint64_t pos) {
  auto mode = r.U8(pos);
  if (!mode) return std::nullopt;
  if (*mode == RedirectMode1 || *mode == RedirectMode2) {
    auto off = r.Le(pos + 1, 3);
    if (!off) return std::nullopt;
    if (*off == 0) return std::string_view{};
    return r.CStr(*off);
  }
  return r.CStr(pos);
}

std::optional<Texts> ReadRecord(const Reader& r, uint32_t rec) {
  // Skips the 4-byte end address that opens a record.
  const uint64_t loc = uint64_t{rec} + 4;
  auto mode = r.U8(loc);
  if (!mode) return std::nullopt;
  std::optional<std::string_view> country;
  uint64_t area_pos = 0;
  // Mode 1 moves the country and the area to the target, which may itself redirect the country
  // with mode 2; the area then follows that 4-byte redirect.
  if (*mode == RedirectMode1) {
    auto p = r.Le(loc + 1, 3);
    if (!p) return std::nullopt;
    auto inner = r.U8(*p);
    if (!inner) return std::nullopt;
    if (*inner == RedirectMode2) {
      auto c = r.Le(uint64_t{*p} + 1, 3);
      if (!c) return std::nullopt;
      country = r.CStr(*c);
      area_pos = uint64_t{*p} + 4;
    } else {
      country = r.CStr(*p);
      if (country) area_pos = uint64_t{*p} + country->size() + 1;
    }
  } else if (*mode == RedirectMode2) {
    auto c = r.Le(loc + 1, 3);
    if (!c) return std::nullopt;
    country = r.CStr(*c);
    area_pos = loc + 4;
  } else {
    country = r.CStr(loc);
    if (country) area_pos = loc + country->size() + 1;
  }
  // area_pos is still 0 when the inline text had no terminator, so reading the area must not go
  // ahead.
  if (!country) return std::nullopt;
  auto area = ReadArea(r, area_pos);
  if (!area) return std::nullopt;
  return Texts{*country, *area};
}

// Fills the fields in order from the "|" items; "*" stands for an empty item.
void Fill(std::string_view text, std::initializer_list<std::string*> fields) {
  auto it = fields.begin();
  size_t pos = 0;
  while (it != fields.end()) {
    size_t bar = text.find('|', pos);
    std::string_view item = text.substr(pos, bar == std::string_view::npos ? bar : bar - pos);
    // A "*" item leaves its field as it was, so callers pass a fresh Res. Items beyond the list
    // are ignored, and fields beyond the text stay untouched.
    if (item != "*") (*it)->assign(item);
    ++it;
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
}

// a.b.c.d as a·2^24 + b·2^16 + c·2^8 + d; IPv4-mapped IPv6 text is taken as its IPv4 address.
uint32_t ParseIPv4(std::string_view ip) {
  std::string text(ip);
  in_addr v4{};
  in6_addr v6{};
  bool is4 = inet_pton(AF_INET, text.c_str(), &v4) == 1;
  if (!is4 && inet_pton(AF_INET6, text.c_str(), &v6) != 1) throw PlainError(ipparser::kIPInvalid);
  if (std::count(text.begin(), text.end(), '.') != 3) throw PlainError(ipparser::kOnlyIPv4);
  if (is4) return ntohl(v4.s_addr);
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) != 0) throw PlainError(ipparser::kOnlyIPv4);
  const uint8_t* b = v6.s6_addr + 12;
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

std::unique_ptr<const Database>& Process() {
  static std::unique_ptr<const Database> db;
  return db;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  if (gbk.empty()) return {};
  // iconv descriptors keep shift state, so each thread keeps its own.
  thread_local std::unique_ptr<void, IconvCloser> cd;
  if (!cd) {
    iconv_t h = iconv_open("UTF-8", "GBK");
    if (h == reinterpret_cast<iconv_t>(-1)) return {};
    cd.reset(h);
  }
  iconv_t h = static_cast<iconv_t>(cd.get());
  // Clears state an earlier failed conversion may have left in this thread's descriptor.
  iconv(h, nullptr, nullptr, nullptr, nullptr);
  // A two-byte GBK character needs at most three bytes in UTF-8 and an ASCII byte one, so twice
  // the input is enough.
  std::string out(gbk.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(gbk.data());
  size_t in_left = gbk.size();
  char* op = out.data();
  size_t out_left = out.size();
  if (iconv(h, &in, &in_left, &op, &out_left) == static_cast<size_t>(-1) || in_left != 0) return {};
  if (iconv(h, nullptr, nullptr, &op, &out_left) == static_cast<size_t>(-1)) return {};
  out.resize(out.size() - out_left);
  return out;
}

uint32_t Database::Count() const {
  Reader r(data_);
  auto first = r.Le(0, 4), last = r.Le(4, 4);
  if (!first || !last || *last < *first) return 0;
  // last points at the start of the final record, hence the + 1: offsets 100 and 128 give 28 / 7 +
  // 1 = 5.
  return (*last - *first) / IndexLen + 1;
}

Res Database::Search(std::string_view ip) const {
  const uint32_t addr = ParseIPv4(ip);
  Reader r(data_);
  auto first = r.Le(0, 4), last = r.Le(4, 4);
  if (!first || !last || *last < *first) return {};
  // Only the index records that lie wholly inside the data take part.
  uint64_t n = (uint64_t{*last} - *first) / IndexLen + 1;
  // Must come before the next step: it keeps the subtraction from wrapping and guarantees at least
  // one record for start_of(0).
  if (uint64_t{*first} + IndexLen > data_.size()) return {};
  n = std::min<uint64_t>(n, (data_.size() - *first) / IndexLen);
  auto start_of = [&](uint64_t i) { return *r.Le(*first + i * IndexLen, 4); };

  // The last record whose start address is not above the address: the last range is found too,
  // and an address below the first start address belongs to no range.
  if (addr < start_of(0)) return {};
  uint64_t lo = 0, hi = n;  // start_of(lo) <= addr; every record from hi on starts above it
  while (hi - lo > 1) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (start_of(mid) <= addr)
      lo = mid;
    else
      hi = mid;
  }
  // The record's end address is not compared, so a range reaches up to the next start address.
  auto texts = ReadRecord(r, *r.Le(*first + lo * IndexLen + 4, 3));
  if (!texts) return {};

  Res res;
  res.IP.assign(ip);
  Fill(GbkToUtf8(texts->country), {&res.Continent, &res.CountryCn, &res.CountryEn, &res.CountryCode,
                                   &res.RegionCode, &res.TelecomOperator});
  Fill(GbkToUtf8(texts->area), {&res.Province, &res.City, &res.District, &res.AdminCodeLevel1,
                                &res.AdminCodeLevel2, &res.AdminCodeLevel3, &res.Lat, &res.Lng});
  return res;
}

void Init(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw PlainError(ipparser::kIPv4DatabaseMissing);
  log::Stderr(fmt::format("ipv4数据库从本地数据库文件 {} 打开", path));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw PlainError(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::string bytes;
  char chunk[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int err = errno;
      ::close(fd);
      throw PlainError(fmt::format("read {}: {}", path, std::strerror(err)));
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  auto db = std::make_unique<const Database>(std::move(bytes));
  log::Stderr(fmt::format("ip库总数据量{}", db->Count()));
  Process() = std::move(db);
}

void Search(std::string_view ip, Res& res) {
  const auto& db = Process();
  if (!db) {
    // Called for its exceptions alone, so a bad address is refused with or without a database.
    ParseIPv4(ip);
    res = Res{};
    return;
  }
  res = db->Search(ip);
}

}  // namespace qv::ipparser
