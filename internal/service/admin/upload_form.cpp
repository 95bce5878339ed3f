/*
 * Splits a multipart form into parts without loading it whole. FormBody offers bounded reads and a
 * search over either memory or a file descriptor, and ParseFormParts walks the body with those
 * two, so it doesn't know which source it has. A part records only the offset and size of its
 * data, so the body has to stay available until the caller has read them.
 */
#include "internal/service/admin/upload_form.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pkg/jsonx/form.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::service::admin {

namespace {

// A part header line longer than this is no header.
constexpr std::size_t kLineLimit = 16 * 1024;

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Clamps to the end of the body: with a size of 10, asking for 5 bytes at 8 gives 2. A start at or
// past the end gives an empty string, not an error.
std::string FormBody::Read(std::uint64_t at, std::size_t n) const {
  if (at >= size_) return {};
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - at));
  if (fd_ < 0) return std::string(bytes_.substr(static_cast<std::size_t>(at), n));
  std::string out(n, '\0');
  std::size_t got = 0;
  // pread may deliver less than asked, hence the loop; it leaves the descriptor's own position
  // alone, so reads can come in any order.
  while (got < n) {
    ssize_t r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw jsonx::DecodeError(std::string("multipart: ") + std::strerror(errno));
    // The file ended before size_, so the result is cut to what was read.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

std::uint64_t FormBody::Find(std::string_view needle, std::uint64_t from) const {
  if (from > size_ || needle.empty()) return npos;
  if (fd_ < 0) {
    std::size_t at = bytes_.find(needle, static_cast<std::size_t>(from));
    return at == std::string_view::npos ? npos : at;
  }
  // Windows that grow as the search goes on, each overlapping the last by the needle less a byte.
  std::size_t window = std::max<std::size_t>(4096, needle.size() * 2);
  for (std::uint64_t at = from; at < size_;) {
    std::string piece = Read(at, window);
    if (std::size_t hit = piece.find(needle); hit != std::string::npos) return at + hit;
    if (piece.size() < window) return npos;
    // For the 5-byte needle "\r\n--B" and a 4096-byte window the next read starts 4092 further on,
    // so a match split by the edge is seen whole.
    at += piece.size() - (needle.size() - 1);
    window = std::min<std::size_t>(window * 2, std::max<std::size_t>(1 << 20, needle.size() * 2));
  }
  return npos;
}

std::vector<FormPart> ParseFormParts(const FormBody& body, std::string_view boundary) {
  using jsonx::DecodeError;
  if (boundary.empty()) throw DecodeError("multipart: no boundary");
  const std::string delim = "--" + std::string(boundary);
  // The CR LF before a delimiter belongs to the delimiter, so it is not counted in the part's
  // data.
  const std::string end_delim = "\r\n" + delim;
  std::vector<FormPart> parts;
  std::uint64_t pos = body.Find(delim, 0);
  if (pos == FormBody::npos) throw DecodeError("multipart: boundary not found");
  pos += delim.size();
  for (;;) {
    if (body.Read(pos, 2) == "--") return parts;  // closing delimiter
    // The rest of the delimiter line.
    std::uint64_t eol = body.Find("\r\n", pos);
    if (eol == FormBody::npos) throw DecodeError("multipart: unexpected end of body");
    pos = eol + 2;
    FormPart part;
    for (;;) {
      eol = body.Find("\r\n", pos);
      if (eol == FormBody::npos) throw DecodeError("multipart: unterminated part header");
      // Checked before the line is read, so an overlong one is never copied into memory.
      if (eol - pos > kLineLimit) throw DecodeError("multipart: malformed part header");
      std::string text = body.Read(pos, static_cast<std::size_t>(eol - pos));
      std::string_view line = text;
      pos = eol + 2;
      if (line.empty()) break;
      auto colon = line.find(':');
      if (colon == std::string_view::npos) throw DecodeError("multipart: malformed part header");
      std::string_view name = TrimSpace(line.substr(0, colon));
      std::string_view value = TrimSpace(line.substr(colon + 1));
      if (jsonx::IEquals(name, "Content-Disposition")) {
        part.name = jsonx::MediaTypeParam(value, "name");
        part.filename = jsonx::MediaTypeParam(value, "filename");
      } else if (jsonx::IEquals(name, "Content-Type")) {
        part.content_type = std::string(value);
      }
    }
    // pos is now just past the blank line. For the data "bytes" the match lies 5 bytes on, giving
    // size 5; for an empty file it lies at pos itself, giving 0.
    std::uint64_t end = body.Find(end_delim, pos);
    if (end == FormBody::npos) throw DecodeError("multipart: unterminated part");
    part.offset = pos;
    part.size = end - pos;
    parts.push_back(std::move(part));
    pos = end + end_delim.size();
  }
}

}  // namespace qv::service::admin
