// share: asks the local service to restore the administrator's password and/or clear the console
// access list. Usage: share | share -p | share -w
// It proves to the service that it runs as the service's user (or root) by sending the token the
// service keeps in <data dir>/recovery_token, mode 0600: the data directory is ./data, or
// $QUORVEL_DATA_DIR.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "pkg/httpc/httpc.h"

namespace {

constexpr const char* kUrl = "http://127.0.0.1:8001/api/v1/init/default";

// The action for the argument list (program name first); empty when the invocation is refused.
std::string ActionOf(const std::vector<std::string_view>& args) {
  std::string action;
  for (auto a : args) {
    if (a == "-p" || a == "-w") {
      action = std::string(a);
      break;
    }
  }
  if (args.size() == 1) action = "-a";
  if (args.size() > 2) action.clear();
  return action;
}

// The service's recovery token; empty when this user cannot read it.
std::string RecoveryToken() {
  const char* dir = std::getenv("QUORVEL_DATA_DIR");
  std::ifstream in(std::string(dir && *dir ? dir : "./data") + "/recovery_token");
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string t = ss.str();
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  std::string action = ActionOf(args);
  if (action.empty()) {
    std::printf("command exec err\n");
    return 1;
  }

  qv::httpc::Request req;
  req.method = "POST";
  req.url = kUrl;
  req.headers = {"Content-Type: application/json", "X-Recovery-Token: " + RecoveryToken()};
  req.body = action;
  req.timeout = std::chrono::seconds(30);
  req.no_proxy = true;
  std::string reply;
  long status = 0;
  try {
    auto r = qv::httpc::Do(qv::Context::Background(), req);
    status = r.status;
    reply = std::move(r.body);
  } catch (const std::exception& e) {
    std::printf("Err:%s", e.what());
    return 1;
  }

  // Success is the route's empty 200 reply (or a success envelope); a refusal comes back as an
  // error envelope and is shown with its message.
  if (status == 200 && reply.empty()) {
    std::printf("执行成功\n");
    return 0;
  }
  std::string msg = "unexpected reply: HTTP " + std::to_string(status);
  try {
    auto v = boost::json::parse(reply);
    const auto& obj = v.as_object();
    if (obj.contains("code") && obj.at("code").to_number<int64_t>() == 6200) {
      std::printf("执行成功\n");
      return 0;
    }
    if (obj.contains("msg") && obj.at("msg").is_string()) msg = std::string(obj.at("msg").as_string());
  } catch (const std::exception&) {
    if (!reply.empty()) msg = reply;
  }
  std::printf("%s\n", msg.c_str());
  return 1;
}
