// share: asks the local service to restore the administrator's password and/or clear the console
// access list. Usage: share | share -p | share -w
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>
#include <curl/curl.h>

namespace {

constexpr const char* kUrl = "http://127.0.0.1:8001/api/v1/init/default";

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  std::string action = ActionOf(args);
  if (action.empty()) {
    std::printf("command exec err\n");
    return 1;
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  if (!curl) {
    std::printf("Err:curl init failed");
    return 1;
  }
  std::string reply;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, kUrl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, action.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(action.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    std::printf("Err:%s", errbuf[0] ? errbuf : curl_easy_strerror(rc));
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
