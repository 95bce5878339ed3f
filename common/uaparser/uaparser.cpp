#define PCRE2_CODE_UNIT_WIDTH 8
#include "common/uaparser/uaparser.h"

#include <pcre2.h>

#include <optional>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "pkg/errors/error.h"

namespace qv::uaparser {

struct Parser::Rule {
  pcre2_code* code = nullptr;
  std::optional<std::string> replacement;
};

namespace {

// Enough for every rule of the public file; extra groups of a wider rule are simply not captured.
constexpr uint32_t kMaxGroups = 32;
// Bounds the backtracking one rule may do on a hostile header.
constexpr uint32_t kMatchLimit = 200000;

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
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string Group(std::string_view subject, pcre2_match_data* md, int rc, uint32_t n) {
  // rc 0: the match had more groups than the data holds; all of those held are valid.
  uint32_t captured = rc == 0 ? kMaxGroups : static_cast<uint32_t>(rc);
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
  thread_local MatchState st;
  for (const auto& rule : rules) {
    int rc = pcre2_match(rule.code, reinterpret_cast<PCRE2_SPTR>(ua.data()), ua.size(), 0, 0, st.data,
                         st.mctx);
    if (rc < 0) continue;  // no match, or the rule gave up at its limit
    std::string family = Family(rule, ua, st.data, rc);
    return family.empty() ? std::string(kOther) : family;
  }
  return std::string(kOther);
}

std::vector<Parser::Rule> LoadRules(const YAML::Node& root, const char* list, const char* replacement_key) {
  std::vector<Parser::Rule> rules;
  const YAML::Node node = root[list];
  if (!node) throw PlainError(fmt::format("missing list {}", list));
  if (!node.IsSequence()) throw PlainError(fmt::format("{} is not a list", list));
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
      pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter without JIT
      Parser::Rule rule{code, std::nullopt};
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

std::unique_ptr<Parser>& Process() {
  static std::unique_ptr<Parser> parser;
  return parser;
}

}  // namespace

Parser::~Parser() {
  for (auto* list : {&browsers_, &oses_, &devices_})
    for (auto& r : *list) pcre2_code_free(r.code);
}

std::unique_ptr<Parser> Parser::Build(const YAML::Node& root) {
  if (!root.IsMap()) throw PlainError("not a rule document");
  std::unique_ptr<Parser> p(new Parser);
  p->browsers_ = LoadRules(root, "user_agent_parsers", "family_replacement");
  p->oses_ = LoadRules(root, "os_parsers", "os_replacement");
  p->devices_ = LoadRules(root, "device_parsers", "device_replacement");
  return p;
}

std::unique_ptr<Parser> Parser::FromYaml(std::string_view yaml) {
  try {
    return Build(YAML::Load(std::string(yaml)));
  } catch (const YAML::Exception& e) {
    throw PlainError(e.what());
  }
}

std::unique_ptr<Parser> Parser::Load(const std::string& path) {
  try {
    return Build(YAML::LoadFile(path));
  } catch (const YAML::Exception& e) {
    throw PlainError(fmt::format("user-agent rules {}: {}", path, e.what()));
  } catch (const PlainError& e) {
    throw PlainError(fmt::format("user-agent rules {}: {}", path, e.what()));
  }
}

UserAgent Parser::Parse(std::string_view ua) const {
  return UserAgent{Classify(browsers_, ua), Classify(oses_, ua), Classify(devices_, ua)};
}

void Init(const std::string& path) { Process() = Parser::Load(path); }

UserAgent Query(std::string_view ua) {
  const auto& p = Process();
  if (!p) return UserAgent{std::string(kOther), std::string(kOther), std::string(kOther)};
  return p->Parse(ua);
}

}  // namespace qv::uaparser
