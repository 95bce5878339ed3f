#pragma once
// User-Agent classification by a rule file in the public ua-parser regexes format
// (user_agent_parsers, os_parsers, device_parsers). Only the three family names are used.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace YAML {
class Node;
}

namespace qv::uaparser {

struct UserAgent {
  std::string browser;
  std::string os;
  std::string device;
};

inline constexpr std::string_view kOther = "Other";

class Parser {
 public:
  // Throws PlainError naming the file and the YAML or regex error.
  static std::unique_ptr<Parser> Load(const std::string& path);
  static std::unique_ptr<Parser> FromYaml(std::string_view yaml);
  ~Parser();

  // The first matching rule of each list decides; no match gives "Other". Thread-safe.
  UserAgent Parse(std::string_view ua) const;

  struct Rule;

 private:
  Parser() = default;
  static std::unique_ptr<Parser> Build(const YAML::Node& root, bool jit = true);
  static std::unique_ptr<Parser> Load(const std::string& path, bool jit);
  // Compiles the patterns to machine code (most of a load's compile time); before any Parse.
  void Jit();
  std::vector<Rule> browsers_, oses_, devices_;
  friend void Start(const std::string& path);
};

// Loads the process-wide rules once at start; a failure stops the start (PlainError).
void Init(const std::string& path);
// The same off the caller's thread: the file is read, parsed and its patterns compiled in the
// background; Checked waits for that and throws its failure (the start's check). The patterns'
// machine code is made after the check; a Query before it is ready waits for it.
void Start(const std::string& path);
void Checked();
// Waits for the background load to end (a process that ends must not tear down what it still
// uses). Called by the thread that called Start.
void Join();
// Browser, operating system and device family of a User-Agent header. Before Init: "Other".
UserAgent Query(std::string_view ua);

}  // namespace qv::uaparser
