/*
 * Checks node commands before they are carried out: Validate returns normally when the command
 * passes, or throws the first failed rule as a constant error, so the order of the checks decides
 * which error a caller sees. Address lists are split into items, parsed by ParseAddr into one byte
 * form, and then judged by scope. Create and update also write cleaned text back into the command,
 * so callers must use its fields after Validate, not copies taken before.
 */
#include "internal/model/cmd/node.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "internal/model/cmd/user_group.h"
#include "internal/constant/errors.h"

namespace qv::cmd {

namespace {

// A parsed address: IPv4 (also from an IPv4-mapped IPv6 text) or IPv6.
struct Addr {
  bool v4 = false;
  std::array<uint8_t, 16> b{};  // v4: the first four bytes
};

std::optional<Addr> ParseAddr(std::string_view text) {
  // 45 characters is the longest IPv6 text, so the copy plus its terminator fits buf; inet_pton
  // needs the terminator, which a string_view does not promise.
  if (text.empty() || text.size() > 45) return std::nullopt;
  char buf[46];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  Addr a;
  if (inet_pton(AF_INET, buf, a.b.data()) == 1) {
    a.v4 = true;
    return a;
  }
  if (inet_pton(AF_INET6, buf, a.b.data()) != 1) return std::nullopt;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.b.data(), kMapped, 12) == 0) {
    std::memmove(a.b.data(), a.b.data() + 12, 4);
    std::memset(a.b.data() + 4, 0, 12);
    a.v4 = true;
  }
  return a;
}

bool IsGlobalUnicast(const Addr& a) {
  const auto& b = a.b;
  if (a.v4) {
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return false;  // unspecified
    if (b[0] == 127) return false;                                       // loopback
    // The top four bits 1110 cover first bytes 224 to 239.
    if ((b[0] & 0xF0) == 0xE0) return false;                              // multicast
    if (b[0] == 169 && b[1] == 254) return false;                         // link-local
    if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return false;
    return true;
  }
  bool zero_prefix = true;
  for (int i = 0; i < 15; ++i) zero_prefix = zero_prefix && b[i] == 0;
  if (zero_prefix && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
  if (b[0] == 0xFF) return false;                                // multicast
  // Only the top two bits of the second byte belong to the prefix, so fe80 through febf match.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;        // fe80::/10
  return true;
}

bool IsPrivate(const Addr& a) {
  const auto& b = a.b;
  // The mask keeps 172.16 to 172.31: 31 & 0xF0 is 16, while 32 & 0xF0 is 32 and fails.
  if (a.v4) return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
  // fc00::/7: masking the lowest bit accepts first bytes 0xFC and 0xFD.
  return (b[0] & 0xFE) == 0xFC;
}

// 0 passes as "not given"; only the marker of an unreadable identifier is refused.
void CheckOptionalID(SFID id) {
  if (id == kBadID) throw constant::ErrorIDIllegal;
}

// An absent value and 0 both pass, so the accepted numbers are 0 to 100.
void CheckShare(const std::optional<int64_t>& v, const Error& err) {
  if (v && *v != 0 && (*v < 1 || *v > 100)) throw err;
}

void CheckPercent(const std::optional<int32_t>& v, const Error& err) {
  if (v && (*v < 0 || *v > 100)) throw err;
}

}  // namespace

std::optional<std::string> CanonicalIP(std::string_view text) {
  auto a = ParseAddr(text);
  if (!a) return std::nullopt;
  char buf[INET6_ADDRSTRLEN];
  if (!inet_ntop(a->v4 ? AF_INET : AF_INET6, a->b.data(), buf, sizeof buf)) return std::nullopt;
  return std::string(buf);
}

void ValidatePublicIP(std::string_view list) {
  // An empty list splits into one empty item, which does not parse, so it ends in ErrorIpAddr.
  for (const auto& item : SplitList(list)) {
    auto a = ParseAddr(item);
    if (!a) throw constant::ErrorIpAddr;
    if (!IsGlobalUnicast(*a)) throw constant::ErrorIpNotPublic;
  }
}

void ValidatePrivateIP(std::string_view list) {
  for (const auto& item : SplitList(list)) {
    if (item.empty()) continue;  // an empty item checks nothing, the rest still are
    auto a = ParseAddr(item);
    if (!a) throw constant::ErrorIpAddr;
    if (!IsPrivate(*a)) throw constant::ErrorIpNotPrivate;
  }
}

void CheckRequiredID(SFID id) {
  if (id == 0) throw constant::ErrorIDRequired;
  if (id == kBadID) throw constant::ErrorIDIllegal;
}

void CheckIDList(const std::vector<SFID>& ids) {
  if (ids.empty()) throw constant::ErrorIDRequired;
  for (SFID id : ids)
    if (id == kBadID) throw constant::ErrorIDIllegal;
}

void CreateNodeCmd::Validate() {
  // The required fields are tested as they arrive, before blanks are removed.
  if (Name.empty()) throw constant::ErrorNameEmpty;
  Name = RemoveBlanks(Name);
  if (PublicIP.empty()) throw constant::ErrorPublicIPEmpty;
  if (RegionID == 0) throw constant::ErrorRegionIDEmpty;
  if (SyncMethod == 0) throw constant::ErrorSyncMethodEmpty;
  if (HasDuplicate(PublicIP)) throw constant::ErrorPublicIPDuplicate;
  if (!PrivateIP.empty() && HasDuplicate(PrivateIP)) throw constant::ErrorPrivateIPDuplicate;
  PublicIP = RemoveBlanks(PublicIP);
  PrivateIP = RemoveBlanks(PrivateIP);
  if (CharCount(Name) > kNodeNameMaxLength) throw constant::ErrorNameTooLong;
  ValidatePublicIP(PublicIP);
  ValidatePrivateIP(PrivateIP);
  if (SyncMethod != kSyncMethodAuto && SyncMethod != kSyncMethodManual) throw constant::ErrorSyncMethodIllegal;
  // 0 was refused above, so this catches kBadID only.
  CheckOptionalID(RegionID);
}

// Apart from ID, an empty text, a 0 or an absent value means the field is not being changed and
// skips its check.
void UpdateNodeCmd::Validate() {
  CheckRequiredID(ID);
  if (!Name.empty()) {
    if (CharCount(Name) > kNodeNameMaxLength) throw constant::ErrorNameTooLong;
    Name = RemoveBlanks(Name);
  }
  if (!PublicIP.empty()) {
    // The list is not cleaned of blanks here, so a blank after a comma gives ErrorIpAddr, unlike
    // on create.
    ValidatePublicIP(PublicIP);
    if (HasDuplicate(PublicIP)) throw constant::ErrorPublicIPDuplicate;
  }
  if (!PrivateIP.empty()) {
    ValidatePrivateIP(PrivateIP);
    if (HasDuplicate(PrivateIP)) throw constant::ErrorPrivateIPDuplicate;
  }
  // The type is unsigned, so one upper bound leaves 0 (not given), 1 and 2.
  if (SyncMethod > kSyncMethodManual) throw constant::ErrorSyncMethodIllegal;
  CheckOptionalID(RegionID);
  CheckShare(MemoryUsage, constant::ErrorMemoryUsage);
  CheckShare(DiskUsage, constant::ErrorDiskUsage);
}

void QueryNodeCmd::Validate() const {
  const auto& f = PageFilter;
  // Sort and order must match exactly, in lower case; empty passes.
  if (!f.Sort.empty() && f.Sort != "created_at" && f.Sort != "name") throw constant::ErrorSortIllegal;
  if (!f.Order.empty() && f.Order != "asc" && f.Order != "desc") throw constant::ErrorOrderIllegal;
  if (f.Limit > kNodeMaxLimit) throw constant::ErrorLimitIllegal;
  CheckOptionalID(f.RegionId);
}

void GetNodeCmd::Validate() const { CheckRequiredID(ID); }
void DeleteNodeCmd::Validate() const { CheckRequiredID(ID); }
void SyncNodeCmd::Validate() const { CheckIDList(IDs); }
void ClearNodeCacheCmd::Validate() const { CheckIDList(IDs); }

void ChangeNodeStatusCmd::Validate() const {
  CheckIDList(IDs);
  if (IsStart != kIsStart && IsStart != kIsStop) throw constant::ErrorNodeStatus;
}

void UpgradeNodeCmd::Validate() const {
  CheckIDList(IDs);
  // Tested here rather than through CheckRequiredID because a missing version has its own error.
  if (VersionID == 0) throw constant::ErrorVersionIDRequired;
  if (VersionID == kBadID) throw constant::ErrorIDIllegal;
  if (UpgradeType.empty()) throw constant::ErrorUpgradeType;
}

void ReportNodeCmd::Validate() const {
  // Missing and unreadable share one error here, unlike in CheckRequiredID.
  if (Id == 0 || Id == kBadID) throw constant::ErrorIDIllegal;
  CheckPercent(CpuUsage, constant::ErrorCPUUsageIllegal);
  CheckPercent(MemoryUsage, constant::ErrorMemoryUsageIllegal);
  CheckPercent(DiskUsage, constant::ErrorDiskUsageIllegal);
}

void HeartbeatNodeCmd::Validate() const {
  // 0 passes, unlike in a report.
  if (Id == kBadID) throw constant::ErrorIDIllegal;
}

}  // namespace qv::cmd
