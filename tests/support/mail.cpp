#include "support/mail.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "common/snowflake/snowflake.h"

namespace qv::support {

namespace fs = std::filesystem;

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

Smtp::Smtp() : port(Env("QV_TEST_SMTP_PORT")), dir(Env("QV_TEST_SMTP_DIR")) {}

boost::json::object Smtp::Settings(const std::string& password, const std::string& title) const {
  return {{"host", "127.0.0.1"}, {"port", port}, {"user", kUser}, {"pwd", password}, {"title", title}};
}

std::string Smtp::MailTo(const std::string& address, size_t skip, std::chrono::milliseconds wait) const {
  const auto until = std::chrono::steady_clock::now() + wait;
  const std::string rcpt = boost::json::serialize(boost::json::value(address));
  while (true) {
    // The server writes <n>.json first and renames <n>.eml into place: an .eml is complete.
    std::vector<std::pair<long, fs::path>> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "mail", ec)) {
      if (e.path().extension() != ".eml") continue;
      if (Slurp(fs::path(e.path()).replace_extension(".json")).find(rcpt) == std::string::npos) continue;
      found.emplace_back(std::stol(e.path().stem().string()), e.path());
    }
    if (found.size() > skip) {
      std::sort(found.begin(), found.end());
      return Slurp(found.back().second);
    }
    if (std::chrono::steady_clock::now() >= until) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string UniqueAddress(const std::string& tag) {
  return tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(snowflake::Generate()) + "@example.test";
}

std::string CodeIn(const std::string& mail) {
  const std::string marker = "color:#ff6770;\">";
  const size_t at = mail.find(marker);
  return at == std::string::npos ? "" : mail.substr(at + marker.size(), 6);
}

}  // namespace qv::support
