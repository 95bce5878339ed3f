#pragma once
// IPv4 geolocation database in the QQWry layout: a header with the first and last index offsets,
// 7-byte index records (start address, 3-byte data offset) and location records whose texts are
// GBK, items separated by "|".
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::ipparser {

struct Res {
  std::string IP;
  std::string Continent;
  std::string CountryCn;
  std::string CountryEn;
  std::string CountryCode;
  std::string RegionCode;
  std::string TelecomOperator;
  std::string Province;
  std::string City;
  std::string District;
  std::string AdminCodeLevel1;
  std::string AdminCodeLevel2;
  std::string AdminCodeLevel3;
  std::string Lat;
  std::string Lng;
};

inline constexpr uint32_t IndexLen = 7;
inline constexpr uint8_t RedirectMode1 = 1;
inline constexpr uint8_t RedirectMode2 = 2;
// The English country name of reserved and private ranges.
inline constexpr std::string_view kReservedAddress = "Reserved Address";

// One loaded database; read-only, so any number of threads may search it at once.
class Database {
 public:
  explicit Database(std::string bytes) : data_(std::move(bytes)) {}
  // Number of index records the header announces (0 when the header is unreadable).
  uint32_t Count() const;
  // Throws PlainError "非法的ip地址" / "只支持ipv4地址"; an address no range covers gives the
  // empty record.
  Res Search(std::string_view ip) const;

 private:
  std::string data_;
};

// Loads the process-wide database once at start. Throws PlainError: "ipv4数据库不存在" or the
// read error.
void Init(const std::string& path);
// Searches the process-wide database; before Init every address gives the empty record.
void Search(std::string_view ip, Res& res);

// GBK bytes to UTF-8; text that does not convert gives "".
std::string GbkToUtf8(std::string_view gbk);

}  // namespace qv::ipparser
