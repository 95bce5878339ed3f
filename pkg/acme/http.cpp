/*
 * Sends one HTTP request through the shared client, with a size cap and time limits, and turns
 * that client's errors into AcmeError.
 */
#include "pkg/acme/http.h"

#include <algorithm>

#include "pkg/acme/crypto.h"

namespace qv::acme {

HttpResponse HttpDo(const Context& ctx, std::string_view method, const std::string& url, std::string_view body,
                    std::string_view content_type, const HttpOptions& opts) {
  httpc::Request req;
  req.method = std::string(method);
  req.url = url;
  req.body = std::string(body);
  // A zero or negative timeout becomes 1 ms, and connecting may take at most 30 s of the total.
  req.timeout = std::max(opts.timeout, std::chrono::milliseconds(1));
  req.connect_timeout = std::min(req.timeout, std::chrono::milliseconds(30000));
  req.max_reply = kMaxAnswer;
  req.ca_file = opts.ca_file;
  req.user_agent = "srv-quorvel-acme/1.0";
  if (req.method == "POST" && !content_type.empty()) req.headers.push_back("Content-Type: " + std::string(content_type));
  // No "Expect: 100-continue" round trip.
  req.headers.emplace_back("Expect:");
  // Only httpc::Error is translated, so other exceptions, such as the context's own, reach the
  // caller unchanged.
  try {
    return httpc::Do(ctx, req);
  } catch (const httpc::Error& e) {
    if (e.kind() == httpc::Error::Kind::kTooLarge)
      throw AcmeError(req.method + " " + httpc::Origin(url) + ": answer larger than " + std::to_string(kMaxAnswer) +
                      " bytes");
    throw AcmeError(req.method + " " + httpc::Origin(url) + ": " + e.what());
  }
}

}  // namespace qv::acme
