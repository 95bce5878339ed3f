/*
 * Turns the text of URL queries and multipart bodies into plain values that the templates in
 * form.h can bind to messages. ParseQuery cuts and unescapes the pairs and groups them by key
 * through FormValues::Add; DecodeForm then walks those entries and splits each key with SplitPath.
 * ParseMultipart is a separate route that returns whole parts and borrows MediaTypeParam to read
 * their headers. A malformed query pair is dropped silently, while a malformed multipart body
 * throws DecodeError.
 */
#include "pkg/jsonx/form.h"

#include <boost/url/decode_view.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

#include "pkg/log/log.h"

namespace qv::jsonx {

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A-Z is folded, so bytes outside ASCII must match exactly and the locale plays no part.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Keys are compared exactly, so "ids" and "ids[]" become two entries even though both may later
// fill the same list.
void FormValues::Add(std::string key, std::string value) {
  for (auto& [k, vs] : entries) {
    if (k == key) {
      vs.push_back(std::move(value));
      return;
    }
  }
  entries.emplace_back(std::move(key), std::vector<std::string>{std::move(value)});
}

// The pointer refers into entries: adding a new key can reallocate that vector and leave the
// pointer dangling.
const std::vector<std::string>* FormValues::Find(std::string_view key) const {
  for (const auto& [k, vs] : entries)
    if (k == key) return &vs;
  return nullptr;
}

namespace {

std::optional<std::string> Unescape(std::string_view s) {
  auto pct = boost::urls::make_pct_string_view(boost::urls::string_view(s.data(), s.size()));
  if (!pct) return std::nullopt;
  boost::urls::encoding_opts opt;
  // A literal plus sign must therefore arrive as %2B: "x+y" decodes to "x y", "%2B5" to "+5".
  opt.space_as_plus = true;
  boost::urls::decode_view dv(*pct, opt);
  return std::string(dv.begin(), dv.end());
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}


}  // namespace

FormValues ParseQuery(std::string_view raw) {
  FormValues out;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    // Without a further "&" the view becomes empty, which ends the loop after this last pair.
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    // A ";" separator is refused rather than guessed at.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq));
    // "k" and "k=" both give an empty value, not a missing one.
    auto value = Unescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!key || !value) continue;
    out.Add(std::move(*key), std::move(*value));
  }
  return out;
}

std::string MediaTypeParam(std::string_view content_type, std::string_view param) {
  std::size_t semi = content_type.find(';');
  // The text before the first ";" is the media type itself and is never compared. In
  // "multipart/form-data;Boundary=abc;x=1" semi is 19, then 12 within the shortened view, so the
  // segment examined is "Boundary=abc".
  while (semi != std::string_view::npos) {
    content_type.remove_prefix(semi + 1);
    semi = content_type.find(';');
    std::string_view p = TrimSpace(content_type.substr(0, semi));
    auto eq = p.find('=');
    if (eq == std::string_view::npos || !IEquals(TrimSpace(p.substr(0, eq)), param)) continue;
    std::string_view v = TrimSpace(p.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return {};
}

std::vector<MultipartPart> ParseMultipart(std::string_view body, std::string_view boundary) {
  // An empty boundary would reduce the delimiter to "--", which ordinary text can contain.
  if (boundary.empty()) throw DecodeError("multipart: no boundary");
  const std::string delim = "--" + std::string(boundary);
  std::vector<MultipartPart> parts;
  std::size_t pos = body.find(delim);
  if (pos == std::string_view::npos) throw DecodeError("multipart: boundary not found");
  pos += delim.size();
  for (;;) {
    // Here pos is just past a delimiter, at most at the end of body, so substr cannot throw.
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    // The rest of the delimiter line.
    std::size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) throw DecodeError("multipart: unexpected end of body");
    pos = eol + 2;
    MultipartPart part;
    for (;;) {
      eol = body.find("\r\n", pos);
      if (eol == std::string_view::npos) throw DecodeError("multipart: unterminated part header");
      std::string_view line = body.substr(pos, eol - pos);
      pos = eol + 2;
      if (line.empty()) break;
      auto colon = line.find(':');
      if (colon == std::string_view::npos) throw DecodeError("multipart: malformed part header");
      std::string_view name = TrimSpace(line.substr(0, colon));
      std::string_view value = TrimSpace(line.substr(colon + 1));
      if (IEquals(name, "Content-Disposition")) {
        part.name = MediaTypeParam(value, "name");
        part.filename = MediaTypeParam(value, "filename");
      } else if (IEquals(name, "Content-Type")) {
        part.content_type = std::string(value);
      }
    }
    // The line break before a delimiter belongs to the delimiter, not to the data: "-1\r\n--XyZ"
    // yields "-1".
    std::size_t end = body.find("\r\n" + delim, pos);
    if (end == std::string_view::npos) throw DecodeError("multipart: unterminated part");
    part.data = std::string(body.substr(pos, end - pos));
    parts.push_back(std::move(part));
    // The 2 skips that line break, leaving pos right after the delimiter as the top of the loop
    // expects.
    pos = end + 2 + delim.size();
  }
}

namespace detail {

std::string Quote(std::string_view s) {
  std::string out = "\"";
  // Clipping comes before escaping, so an added backslash is never cut off from its character.
  for (char c : log::Clip(s, 64)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string JoinValues(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += values[i];
  }
  // The limit covers the joined text, so many short values are bounded as well as one long one.
  return log::Clip(out, 128);
}

// The segments are views into key, which must outlive the path. The result is never empty: an
// empty key gives one empty segment.
Path SplitPath(std::string_view key) {
  Path path;
  std::size_t start = 0;
  for (;;) {
    auto dot = key.find('.', start);
    // With no dot left, dot - start is still a huge count and substr clamps it to the end.
    // "inner.name" gives [0,5) and then everything from 6.
    path.push_back(key.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return path;
}

}  // namespace detail
}  // namespace qv::jsonx
