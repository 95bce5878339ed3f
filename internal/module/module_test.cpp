// The module list: checked before anything is built, and the service's own list passes.
#include "internal/module/module.h"

#include <gtest/gtest.h>

namespace qv::module {
namespace {

struct Empty final : Module {
  explicit Empty(Builder&) {}
};

std::string Fault(std::vector<Entry> list) {
  try {
    CheckOrder(list);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(ModuleList, FaultsAreNamed) {
  struct Case {
    std::vector<std::pair<std::string, std::vector<std::string>>> list;
    std::string fault;
  } cases[] = {
      {{{"a", {}}, {"b", {"a"}}, {"c", {"a", "b"}}}, ""},
      {{{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}, "module cycle: a -> b -> c -> a"},
      {{{"x", {}}, {"sites", {"rules"}}, {"rules", {"sites"}}}, "module cycle: sites -> rules -> sites"},
      {{{"a", {"a"}}}, "module cycle: a -> a"},
      {{{"a", {"b"}}, {"b", {}}}, "module a needs b, which is built after it"},
      {{{"a", {"nope"}}}, "module a needs nope, which no module is"},
      {{{"a", {}}, {"a", {}}}, "module listed twice: a"},
  };
  for (const auto& c : cases) {
    std::vector<Entry> list;
    for (const auto& [name, needs] : c.list) list.push_back(Make<Empty>(name, needs));
    EXPECT_EQ(Fault(list), c.fault);
  }
}

TEST(ModuleList, TheServiceListIsInOrder) { EXPECT_EQ(Fault(ServiceModules()), ""); }

}  // namespace
}  // namespace qv::module
