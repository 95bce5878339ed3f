// Sorts a User-Agent header into browser, system and device families by trying three ordered lists
// of PCRE2 patterns read from YAML. The process-wide parser is loaded by a background task that
// reports in two steps: checked once the patterns are compiled or the load has failed, ready once
// the JIT step is over and the parser is published. Query reads the published pointer without the
// lock and waits for ready only when there is none. PCRE2 needs the code unit width defined before
// its header is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "common/uaparser/uaparser.h"

#include <malloc.h>
#include <pcre2.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "common/uaparser/errors.h"
#include "pkg/errors/error.h"

namespace qv::uaparser {

// Holds a raw pattern pointer and has no destructor, so copies inside a vector free nothing. The
// Parser that holds the list frees the patterns, or LoadRules does when it fails.
struct Parser::Rule {
  pcre2_code* code = nullptr;
  std::optional<std::string> replacement;
};

namespace {

// Enough for every rule of the public file; extra groups of a wider rule are simply not captured.
constexpr uint32_t kMaxGroups = 32;
// Bounds the backtracking one rule may do on a hostile header.
constexpr uint32_t kMatchLimit = 200000;

// Scratch space for one match at a time. PCRE2 does not allow two threads to match into the same
// data, so Classify keeps one per thread.
struct MatchState {
  pcre2_match_data* data = pcre2_match_data_create(kMaxGroups, nullptr);
  pcre2_match_context* mctx = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, kMatchLimit);
    return c;
  }();
  ~MatchState() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(mctx);
  }
};

std::string Trim(std::string s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  // A blank text must leave here, since substr throws when its start is npos.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string Group(std::string_view subject, pcre2_match_data* md, int rc, uint32_t n) {
  // rc 0: the match had more groups than the data holds; all of those held are valid.
  uint32_t captured = rc == 0 ? kMaxGroups : static_cast<uint32_t>(rc);
  // A positive rc is one more than the highest group that was set: with rc 3, groups 0 to 2 can be
  // read. A lower group may still have taken no part in the match, which the PCRE2_UNSET test
  // catches.
  if (n >= captured) return {};
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  if (ov[2 * n] == PCRE2_UNSET) return {};
  return std::string(subject.substr(ov[2 * n], ov[2 * n + 1] - ov[2 * n]));
}

// "$1".."$9" in a replacement stand for the groups of the match; without a replacement the
// family is the first group.
std::string Family(const Parser::Rule& rule, std::string_view subject, pcre2_match_data* md, int rc) {
  if (!rule.replacement) return Trim(Group(subject, md, rc, 1));
  const std::string& r = *rule.replacement;
  std::string out;
  for (size_t i = 0; i < r.size(); ++i) {
    // Only one digit is read, so "$12" gives group 1 followed by "2". A "$" without a digit from 1
    // to 9 after it is copied as it stands.
    if (r[i] == '$' && i + 1 < r.size() && r[i + 1] >= '1' && r[i + 1] <= '9') {
      out += Group(subject, md, rc, static_cast<uint32_t>(r[i + 1] - '0'));
      ++i;
    } else {
      out += r[i];
    }
  }
  return Trim(std::move(out));
}

std::string Classify(const std::vector<Parser::Rule>& rules, std::string_view ua) {
  // Made on a thread's first call and reused, so parallel calls share only the patterns, which
  // matching does not change.
  thread_local MatchState st;
  for (const auto& rule : rules) {
    int rc = pcre2_match(rule.code, reinterpret_cast<PCRE2_SPTR>(ua.data()), ua.size(), 0, 0, st.data,
                         st.mctx);
    if (rc < 0) continue;  // no match, or the rule gave up at its limit
    std::string family = Family(rule, ua, st.data, rc);
    // The first match ends the search even when its family is empty; later rules are not tried.
    return family.empty() ? std::string(kOther) : family;
  }
  return std::string(kOther);
}

std::vector<Parser::Rule> LoadRules(const YAML::Node& root, const char* list, const char* replacement_key) {
  std::vector<Parser::Rule> rules;
  const YAML::Node node = root[list];
  if (!node) throw PlainError(fmt::format("missing list {}", list));
  if (!node.IsSequence()) throw PlainError(fmt::format("{} is not a list", list));
  // With the room reserved, push_back need not allocate, so a compiled pattern cannot be lost
  // between its compilation and the list.
  rules.reserve(node.size());
  try {
    for (const auto& item : node) {
      if (!item.IsMap() || !item["regex"]) throw PlainError(fmt::format("{}: a rule without regex", list));
      auto pattern = item["regex"].as<std::string>();
      uint32_t options = 0;
      if (item["regex_flag"] && item["regex_flag"].as<std::string>() == "i") options |= PCRE2_CASELESS;
      int err = 0;
      PCRE2_SIZE at = 0;
      pcre2_code* code =
          pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err, &at, nullptr);
      if (!code) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(err, msg, sizeof msg);
        throw PlainError(fmt::format("{}: regex {:?} at {}: {}", list, pattern, at, reinterpret_cast<char*>(msg)));
      }
      Parser::Rule rule{code, std::nullopt};
      // Stored before the replacement is read: that conversion can throw, and the handler below
      // frees only patterns already in the list.
      rules.push_back(rule);
      if (item[replacement_key] && !item[replacement_key].IsNull())
        rules.back().replacement = item[replacement_key].as<std::string>();
    }
  } catch (...) {
    for (auto& r : rules) pcre2_code_free(r.code);
    throw;
  }
  return rules;
}

// The process-wide rules. `ready` is set once the parser can be used (or its load failed);
// a Query waits for it.
struct ProcessRules {
  std::mutex mu;
  std::condition_variable cv;
  // Set when the file is parsed and its patterns compiled, or when that failed; error is final
  // from then on.
  bool checked = false;
  bool ready = false;
  std::exception_ptr error;
  std::unique_ptr<Parser> parser;
  std::atomic<const Parser*> usable{nullptr};  // once ready: the parser, without the lock
  // As the last member it is destroyed first. The destructor of a std::async future blocks until
  // the task ends, while the mutex and the parser that the task uses still exist.
  std::future<void> loading;  // joined at exit
};

ProcessRules& Process() {
  static ProcessRules rules;
  return rules;
}

}  // namespace

Parser::~Parser() {
  for (auto* list : {&browsers_, &oses_, &devices_})
    for (auto& r : *list) pcre2_code_free(r.code);
}

std::unique_ptr<Parser> Parser::Build(const YAML::Node& root, bool jit) {
  if (!root.IsMap()) throw PlainError(uaparser::kNotRuleDocument);
  // Owned from here on: if a later list throws, the destructor frees the patterns of the lists
  // already loaded.
  std::unique_ptr<Parser> p(new Parser);
  p->browsers_ = LoadRules(root, "user_agent_parsers", "family_replacement");
  p->oses_ = LoadRules(root, "os_parsers", "os_replacement");
  p->devices_ = LoadRules(root, "device_parsers", "device_replacement");
  if (jit) p->Jit();
  return p;
}

void Parser::Jit() {
  // Without JIT support the interpreter runs the pattern.
  for (auto* list : {&browsers_, &oses_, &devices_})
    for (auto& r : *list) pcre2_jit_compile(r.code, PCRE2_JIT_COMPLETE);
}

std::unique_ptr<Parser> Parser::FromYaml(std::string_view yaml) {
  try {
    // Errors of the rules themselves are PlainErrors already and pass through, so callers need to
    // handle one type only.
    return Build(YAML::Load(std::string(yaml)));
  } catch (const YAML::Exception& e) {
    throw PlainError(e.what());
  }
}

std::unique_ptr<Parser> Parser::Load(const std::string& path, bool jit) {
  try {
    return Build(YAML::LoadFile(path), jit);
  } catch (const YAML::Exception& e) {
    throw PlainError(fmt::format("user-agent rules {}: {}", path, e.what()));
  } catch (const PlainError& e) {
    throw PlainError(fmt::format("user-agent rules {}: {}", path, e.what()));
  }
}

std::unique_ptr<Parser> Parser::Load(const std::string& path) { return Load(path, true); }

UserAgent Parser::Parse(std::string_view ua) const {
  return UserAgent{Classify(browsers_, ua), Classify(oses_, ua), Classify(devices_, ua)};
}

void Init(const std::string& path) {
  Start(path);
  Checked();
}

void Start(const std::string& path) {
  auto& r = Process();
  // An earlier task writes the same fields and could otherwise set checked or ready for the new
  // load.
  if (r.loading.valid()) r.loading.wait();
  {
    std::lock_guard lock(r.mu);
    r.checked = r.ready = false;
    r.error = nullptr;
    r.usable = nullptr;
    r.parser.reset();
  }
  // The path is captured by value because the task outlives this call; r refers to a static and
  // stays valid.
  auto loading = std::async(std::launch::async, [&r, path] {
    std::unique_ptr<Parser> parser;
    std::exception_ptr error;
    try {
      parser = Parser::Load(path, false);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(r.mu);
      r.checked = true;
      r.error = error;
    }
    r.cv.notify_all();
    // Done before the parser is published, so no Query matches with a pattern while it is being
    // changed, and outside the lock, so Checked is not held up.
    if (parser) parser->Jit();
    {
      std::lock_guard lock(r.mu);
      r.parser = std::move(parser);
      // The store pairs with the acquire load in Query: a thread that sees the pointer also sees
      // the finished rules. After a failed load it stays null, yet ready is still set, so waiting
      // lookups end.
      r.usable = r.parser.get();
      r.ready = true;
    }
    r.cv.notify_all();
    // The parsed document (several MB) is freed by now; hand the pages back rather than keep them
    // in this thread's arena for the life of the process.
    ::malloc_trim(0);
  });
  // Query and Checked test loading under this lock, so it is assigned under it too.
  std::lock_guard lock(r.mu);
  r.loading = std::move(loading);
}

void Checked() {
  auto& r = Process();
  std::unique_lock lock(r.mu);
  // Before any Start nothing would set checked, and the wait would not end.
  if (!r.loading.valid()) return;
  r.cv.wait(lock, [&] { return r.checked; });
  if (r.error) std::rethrow_exception(r.error);
}

void Join() {
  auto& r = Process();
  if (r.loading.valid()) r.loading.wait();
}

UserAgent Query(std::string_view ua) {
  auto& r = Process();
  const Parser* p = r.usable.load(std::memory_order_acquire);
  if (!p) {
    std::unique_lock lock(r.mu);
    // With no load started there is nothing to wait for; the parser is null and the answer is
    // "Other" for all three families.
    if (r.loading.valid()) r.cv.wait(lock, [&] { return r.ready; });
    p = r.parser.get();
  }
  if (!p) return UserAgent{std::string(kOther), std::string(kOther), std::string(kOther)};
  return p->Parse(ua);
}

}  // namespace qv::uaparser
