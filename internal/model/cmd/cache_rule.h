#pragma once
// Commands of the cache and compress rule catalogue with their checks, and the two fixed
// vocabularies the rules draw from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/paging/paging.h"
#include "common/snowflake/snowflake.h"
#include "internal/model/cmd/user_group.h"

namespace qv::cmd {

// File suffixes a cache rule may name, comma-joined.
inline constexpr std::string_view kCacheSuffixList =
    "7Z,CSV,GIF,MIDI,PNG,TIF,ZIP,AVI,DOC,GZ,MKV,PPT,TIFF,ZST,AVIF,DOCX,ICO,MP3,PPTX,TTF,APK,DMG,ISO,MP4,PS,WEBM,"
    "BIN,EJS,JAR,OGG,RAR,WEBP,BMP,EOT,JPG,OTF,SVG,WOFF,BZ2,EPS,JPEG,PDF,SVGZ,WOFF2,CLASS,EXE,JS,PICT,SWF,XLS,CSS,"
    "FLAC,MID,PLS,TAR,XLSX";
// MIME types a compress rule may name, comma-joined.
inline constexpr std::string_view kCompressTypeList =
    "text/html,text/xml,text/plain,text/css,text/javascript,text/json,application/json,application/javascript,"
    "application/x-javascript,application/xml,application/rss+xml,application/xhtml+xml,application/xmltext,"
    "image/svg+xml,image/tiff";

inline constexpr size_t kCacheRuleNameMaxBytes = 20;
inline constexpr size_t kCacheRuleDescriptionMaxBytes = 100;
inline constexpr size_t kCompressRuleNameMaxChars = 20;

// Split at runs of Unicode white space, empty pieces dropped, joined with one blank.
std::string NormalizeRuleName(std::string_view name);
// Every comma-separated item (untrimmed, "" is one empty item) is a cache suffix.
bool IsCacheSuffixText(std::string_view suffix_type);
bool IsCompressType(std::string_view type);

struct CacheRuleGetCmd {
  snowflake::SFID ID = 0;
  // ErrorIDRequired for 0; ErrorIDIllegal unless the decimal form has 19 characters.
  void Validate() const;
};

struct CacheRuleUpdateCmd {
  snowflake::SFID ID = 0;
  std::string Name;
  std::string Description;
  std::string SuffixType;
  // Normalises Name; ErrorIDRequired, ErrorIDIllegal, ErrorRequired, ErrorNameTooLong,
  // ErrorDescriptionTooLong, ErrorSuffixTypeIllegal in this order.
  void Validate();
};

struct CacheRuleAddCmd {
  std::string Name;
  std::string Description;
  std::string SuffixType;
  void Validate();
};

struct CacheRuleQueryCmd {
  std::optional<paging::PageFilter> PageFilter;  // absent: no filter, no paging, newest first
  std::vector<std::string> Select;                     // columns to read; empty: all
  // sort "", "created_at" or "name"; order "", "asc" or "desc"; limit at most 500.
  void Validate() const;
};

struct QueryCompressRuleCmd {
  int32_t Offset = 0;
  int32_t Limit = 0;
  std::string Order;
  std::string Sort;
  // limit 0 or 1..500; order ""/"asc"/"desc"; sort ""/"created_at"/"updated_at".
  void Validate() const;
};

struct GetCompressRuleCmd {
  snowflake::SFID ID = 0;
  void Validate() const;
};

struct UpdateCompressRuleCmd {
  snowflake::SFID ID = 0;
  std::vector<std::string> CompressType;
  int64_t CompressSizeMin = 0;
  int64_t CompressSizeMax = 0;
  int64_t CompressLevel = 0;  // as sent; 1..9 once checked, 0 keeps the stored level
  std::string Name;
  // ErrorIDRequired, ErrorCompressLevel, ErrorCompressType, ErrorNameLength; then normalises Name.
  void Validate();
};

}  // namespace qv::cmd
