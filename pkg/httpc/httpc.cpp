/*
 * Performs one HTTP exchange per call to Do, on a libcurl handle made for that call. Do works out
 * the time limits from the request and the context, sets the options, and blocks in
 * curl_easy_perform. Meanwhile the callbacks fill the Response through a shared Exchange and can
 * break the transfer off, either for size or because the context has ended. Afterwards the outcome
 * is judged in a fixed order: too large, success, context ended, unreadable upload, any other
 * transfer failure.
 */
#include "pkg/httpc/httpc.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <thread>

#include "pkg/context/blocking.h"
#include "pkg/context/outbound.h"

namespace qv::httpc {

namespace {

// How early libcurl may end a wait whose limit was the context's deadline.
constexpr std::chrono::milliseconds kDeadlineSlack{50};

// call_once makes concurrent first callers wait until libcurl is initialised, so no handle is
// created before that.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State that Do shares with the callbacks by raw pointer. It lives on Do's stack and is used only
// while curl_easy_perform runs.
struct Exchange {
  const Context* ctx;
  Response* resp;
  size_t limit;
  bool too_large = false;
};

size_t OnBody(char* p, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * n;
  // Tested before appending, so the stored body never outgrows the limit. A body of exactly the
  // limit passes: with 2048, byte 2048 is kept and byte 2049 ends the transfer.
  if (ex->resp->body.size() + len > ex->limit) {
    ex->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  ex->resp->body.append(p, len);
  return len;
}

// Receives one header line per call, line ending included: "X-Answer: yes\r\n" is stored as
// "x-answer" with "yes". Lines without a colon, such as the blank one closing a block, are not
// stored. The full length must be returned in any case, because libcurl treats another value as an
// error.
size_t OnHeader(char* p, size_t size, size_t n, void* user) {
  auto* headers = &static_cast<Exchange*>(user)->resp->headers;
  std::string_view line(p, size * n);
  // A new status line (redirects, 100 Continue) starts a new header block.
  if (line.starts_with("HTTP/")) headers->clear();
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    (*headers)[name] = std::string(value);
  }
  return size * n;
}

// Called about once a second while nothing moves, more often while data flows.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero result makes libcurl abort the transfer; Do then finds the context done and throws
  // the context's error.
  return static_cast<Exchange*>(user)->ctx->Done() ? 1 : 0;
}

// Owns the libcurl objects of one call, so the throws in Do release them as well. The header list
// and the mime tree must stay alive until the transfer is over.
struct Handles {
  CURL* h = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  ~Handles() {
    if (mime) curl_mime_free(mime);
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

// Lower-cases the name because OnHeader stores its keys that way. A missing header and one with an
// empty value both give an empty string.
std::string Response::Header(std::string_view name) const {
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = headers.find(key);
  return it == headers.end() ? std::string() : it->second;
}

std::string Origin(std::string_view url) {
  auto scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  auto end = url.find_first_of("/?#", start);
  return std::string(url.substr(0, end));
}

Response Do(const Context& ctx, const Request& req) {
  GlobalInit();
  const auto limit = OutboundTimeout(ctx, req.timeout);  // throws when the context has ended
  // Connecting is part of the whole exchange, so its limit never exceeds the overall one.
  const auto connect = req.connect_timeout.count() > 0 ? std::min(req.connect_timeout, limit) : limit;
  Handles hs;
  hs.h = curl_easy_init();
  if (!hs.h) throw Error(Error::Kind::kBuild, "curl_easy_init failed");
  CURL* h = hs.h;
  Response resp;
  Exchange ex{&ctx, &resp, req.max_reply};
  // Stays empty when libcurl has no detail to add; the throws below then fall back to
  // curl_easy_strerror.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, req.protocols.c_str());
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!req.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, req.ca_file.c_str());
  if (req.no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  if (!req.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, req.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  // libcurl calls the progress function only when this is 0; without it a cancelled context would
  // go unnoticed during the transfer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  const std::string& m = req.method;
  if (req.upload) {
    hs.mime = curl_mime_init(h);
    curl_mimepart* part = hs.mime ? curl_mime_addpart(hs.mime) : nullptr;
    const std::string& filename = req.upload->filename.empty() ? req.upload->path : req.upload->filename;
    // curl_mime_filedata also sets the part's file name, to the last component of the path, so
    // curl_mime_filename has to come after it.
    if (!part || curl_mime_name(part, req.upload->field.c_str()) != CURLE_OK ||
        curl_mime_filedata(part, req.upload->path.c_str()) != CURLE_OK ||
        curl_mime_filename(part, filename.c_str()) != CURLE_OK)
      throw Error(Error::Kind::kBuild, "cannot attach " + req.upload->path);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, hs.mime);
    // The mime body already implies POST; this changes only the verb on the wire.
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so req.body must stay unchanged until the
    // transfer ends. The explicit size below lets a body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  for (const auto& line : req.headers) hs.headers = curl_slist_append(hs.headers, line.c_str());
  if (hs.headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, hs.headers);

  CURLcode rc;
  {
    BlockingScope waiting;
    rc = curl_easy_perform(h);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
  // Comes before the look at rc, since OnBody's refusal reaches us only as a general write error.
  if (ex.too_large)
    throw Error(Error::Kind::kTooLarge, "reply larger than " + std::to_string(req.max_reply) + " bytes");
  if (rc == CURLE_OK) return resp;
  // A transfer cut by the context's end (its deadline was the limit, or it was cancelled) fails
  // with the context's error. libcurl's clock may end the wait a little before the deadline.
  if (auto d = ctx.Deadline(); rc == CURLE_OPERATION_TIMEDOUT && d && *d - Context::Clock::now() < kDeadlineSlack)
    std::this_thread::sleep_until(*d);
  ctx.ThrowIfDone();
  // The upload file could be attached but not read while sending, which counts as a bad request
  // rather than a network failure.
  if (rc == CURLE_READ_ERROR && req.upload) throw Error(Error::Kind::kBuild, errbuf[0] ? errbuf : curl_easy_strerror(rc));
  throw Error(Error::Kind::kTransfer, errbuf[0] ? errbuf : curl_easy_strerror(rc));
}

}  // namespace qv::httpc
