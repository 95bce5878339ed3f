#pragma once
// A stand-in for the analytics service on loopback: records every request (method, path, query,
// JSON body) and answers from replies scripted per path, including error statuses and slow replies.
//
//   support::AnalyticsStub bd;
//   bd.Answer("/manage/flow/info", R"([{"time":1,"clientTraffic":2}])");
//   bd.Script("/user/info/total", {.status = 500, .body = "boom"});
//   bd.Script("/bill/flow/total", {.body = "[]", .delay = 3s});
//   ... base_url: bd.url() ...
//   auto seen = bd.RequestsTo("/manage/flow/info");
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace qv::support {

class AnalyticsStub {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};  // waited before answering (cut short when the stub stops)
  };
  struct Seen {
    std::string method;
    std::string path;
    std::string query;  // raw, without "?"
    std::string body;
    std::string content_type;
  };

  AnalyticsStub();
  ~AnalyticsStub();
  AnalyticsStub(const AnalyticsStub&) = delete;
  AnalyticsStub& operator=(const AnalyticsStub&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const;
  int port() const { return port_; }

  // Every later request to `path` (without query) gets `r`.
  void Script(const std::string& path, Reply r);
  // Status 200 with `body`.
  void Answer(const std::string& path, std::string body) { Script(path, Reply{200, std::move(body), {}}); }
  // The reply of paths that have no script (default: status 404, empty body).
  void SetDefault(Reply r);

  std::vector<Seen> Requests() const;
  std::vector<Seen> RequestsTo(const std::string& path) const;
  // The body of the last request to `path`, "" when none came.
  std::string LastBody(const std::string& path) const;
  void ClearRequests();

 private:
  void Handle(const std::string& method, const std::string& path, const std::string& query, const std::string& body,
              const std::string& content_type, int& status, std::string& out);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, Reply> script_;
  Reply default_{404, "", {}};
  std::vector<Seen> seen_;
};

}  // namespace qv::support
