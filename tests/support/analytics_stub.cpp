/*
 * Answers GET and POST requests on a loopback port from a server thread and hands them to Handle,
 * which logs the request and picks a reply by path. Tests set replies and read the log while
 * server workers run Handle, so mu_ guards the scripts, the default, the log and the stop flag.
 */
#include "support/analytics_stub.h"

#include <httplib.h>

namespace qv::support {

AnalyticsStub::AnalyticsStub() : server_(std::make_unique<httplib::Server>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    std::string query;
    const auto q = req.target.find('?');
    if (q != std::string::npos) query = req.target.substr(q + 1);
    int status = 200;
    std::string out;
    Handle(req.method, req.path, query, req.body, req.get_header_value("Content-Type"), status, out);
    res.status = status;
    if (!out.empty()) res.set_content(out, "application/json");
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  // A delayed reply holds its worker for the whole delay; 16 workers let other requests through
  // meanwhile. The server takes ownership of the pool.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

AnalyticsStub::~AnalyticsStub() {
  {
    // Set under the lock, or a waiter that had just tested the flag could miss the notify and
    // sleep out its full delay, holding up the join below.
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string AnalyticsStub::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void AnalyticsStub::Script(const std::string& path, Reply r) {
  std::lock_guard lk(mu_);
  script_[path] = std::move(r);
}

void AnalyticsStub::SetDefault(Reply r) {
  std::lock_guard lk(mu_);
  default_ = std::move(r);
}

std::vector<AnalyticsStub::Seen> AnalyticsStub::Requests() const {
  std::lock_guard lk(mu_);
  return seen_;
}

std::vector<AnalyticsStub::Seen> AnalyticsStub::RequestsTo(const std::string& path) const {
  std::lock_guard lk(mu_);
  std::vector<Seen> out;
  for (const auto& s : seen_)
    if (s.path == path) out.push_back(s);
  return out;
}

std::string AnalyticsStub::LastBody(const std::string& path) const {
  // RequestsTo locks mu_ itself, so locking it here too would deadlock.
  auto all = RequestsTo(path);
  return all.empty() ? std::string() : all.back().body;
}

void AnalyticsStub::ClearRequests() {
  std::lock_guard lk(mu_);
  seen_.clear();
}

void AnalyticsStub::Handle(const std::string& method, const std::string& path, const std::string& query,
                           const std::string& body, const std::string& content_type, int& status, std::string& out) {
  std::unique_lock lk(mu_);
  seen_.push_back({method, path, query, body, content_type});
  auto it = script_.find(path);
  // Copied because wait_for releases the lock, and Script may overwrite the entry during the
  // delay.
  const Reply r = it == script_.end() ? default_ : it->second;
  if (r.delay.count() > 0) stopping_cv_.wait_for(lk, r.delay, [this] { return stopping_; });
  status = r.status;
  out = r.body;
}

}  // namespace qv::support
