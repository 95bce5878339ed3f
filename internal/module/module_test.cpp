// The module list: checked as a whole graph before anything is built, and the service's own list
// passes; modules registering one job twice stop the start.
#include "internal/module/module.h"

#include <gtest/gtest.h>

#include "internal/biz/aggr/send_repair.h"
#include "internal/data/db/outbox.h"
#include "internal/data/eventbus/eventbus.h"
#include "internal/module/testing/harness.h"
#include "internal/seed/testing.h"
#include "internal/server/http/handlers.h"

namespace qv::module {
namespace {

// Returns the message CheckOrder throws, or an empty string when it accepts the list. Only
// std::runtime_error is caught, so an exception of another kind fails the test instead of passing
// for a named fault.
std::string Fault(const std::vector<Entry>& list) {
  try {
    CheckOrder(list);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// A cycle outranks a plain order fault: in a -> b -> c -> a, module a also comes before the b it
// needs, yet the cycle is what is reported. With a needing b and b needing nothing, no path leads
// back to a, so the order message is expected.
TEST(ModuleList, FaultsAreNamed) {
  struct Case {
    std::vector<std::pair<std::string, std::vector<std::string>>> list;
    std::string fault;
  } cases[] = {
      {{{"a", {}}, {"b", {"a"}}, {"c", {"a", "b"}}}, ""},
      {{{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}, "module cycle: a -> b -> c -> a"},
      {{{"x", {}}, {"sites", {"rules"}}, {"rules", {"sites"}}}, "module cycle: sites -> rules -> sites"},
      // Reached through an earlier module, the cycle is still named as one.
      {{{"a", {"b"}}, {"b", {"c"}}, {"c", {"b"}}}, "module cycle: b -> c -> b"},
      {{{"a", {}}, {"b", {"a", "c"}}, {"c", {"d"}}, {"d", {"c"}}}, "module cycle: c -> d -> c"},
      {{{"a", {"a"}}}, "module cycle: a -> a"},
      {{{"a", {"b"}}, {"b", {}}}, "module a needs b, which is built after it"},
      {{{"a", {}}, {"b", {"c"}}, {"c", {"a"}}}, "module b needs c, which is built after it"},
      {{{"a", {"nope"}}}, "module a needs nope, which no module is"},
      {{{"a", {}}, {"a", {}}}, "module listed twice: a"},
  };
  for (const auto& c : cases) {
    std::vector<Entry> list;
    // The third field stays null, so the verdict rests on names and needs alone.
    for (const auto& [name, needs] : c.list) list.push_back({name, needs, nullptr});
    EXPECT_EQ(Fault(list), c.fault);
  }
}

TEST(ModuleList, TheServiceListIsInOrder) { EXPECT_EQ(Fault(ServiceModules()), ""); }

// The second takes the first by type; a third registers the first's clock job again.
struct First final : Module {
  static constexpr std::string_view kName = "first";
  using Needs = std::tuple<>;
  explicit First(Builder<First>& b) {
    b.registry.jobs.Add({.name = "nightlyJob", .spec = "0 0 0 * * ?", .run = [](const Context&) {}});
  }
  // Counts only while a test has set the pointer; elsewhere it is null and destruction goes
  // unrecorded.
  ~First() override {
    if (destroyed) ++*destroyed;
  }
  inline static int* destroyed = nullptr;
};

struct Second final : Module {
  static constexpr std::string_view kName = "second";
  using Needs = std::tuple<First>;
  explicit Second(Builder<Second>& b) : first(b.Need<First>()) {}
  First& first;
};

struct Again final : Module {
  static constexpr std::string_view kName = "again";
  using Needs = std::tuple<>;
  // Same name as First's job but at 00:30 instead of 00:00, so the clash is on the name alone.
  explicit Again(Builder<Again>& b) {
    b.registry.jobs.Add({.name = "nightlyJob", .spec = "0 30 0 * * ?", .run = [](const Context&) {}});
  }
};

class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.Open();
    outbox_ = std::make_unique<data::Outbox>(*data_);
  }
  Base MakeBase() {
    return Base{.config = config_,
                .data = *data_,
                .outbox = *outbox_,
                .repair_bell = repair_bell_,
                .clock = clock_,
                .bus = bus_,
                .peers = testing::TestPeers()};
  }

  // Members are destroyed in reverse, so the outbox goes before the data it was built on, and the
  // temporary database goes after both.
  data::testing::TempDatabase tmp_{"sqlite"};
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<data::Outbox> outbox_;
  aggr::RepairBell repair_bell_;
  conf::Bootstrap config_;
  FakeClock clock_{0};
  eventbus::EventBus bus_;
  std::unique_ptr<server::http::Handlers> admin_ = server::http::NewHandlersService(server::http::Handlers::Side::kAdmin);
  std::unique_ptr<server::http::Handlers> user_ = server::http::NewHandlersService(server::http::Handlers::Side::kUser);
  // Declared after both handler sets because its initializer dereferences them.
  Registry registry_{*admin_, *user_};
};

TEST_F(ModulesTest, EntriesComeFromTheClasses) {
  const Entry e = Make<Second>();
  EXPECT_EQ(e.name, "second");
  EXPECT_EQ(e.needs, std::vector<std::string>{"first"});
}

TEST_F(ModulesTest, NeedsAreTakenByType) {
  Modules m({Make<First>(), Make<Second>()}, MakeBase(), registry_);
  EXPECT_EQ(&m.Get<Second>().first, &m.Get<First>());
}

TEST_F(ModulesTest, AJobRegisteredTwiceStopsTheStart) {
  int destroyed = 0;
  First::destroyed = &destroyed;
  try {
    Modules m({Make<First>(), Make<Again>()}, MakeBase(), registry_);
    ADD_FAILURE() << "built";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "clock job registered twice: nightlyJob");
  }
  // The constructor threw, so m never existed and its destructor cannot run; the count shows that
  // First was still destroyed, exactly once.
  EXPECT_EQ(destroyed, 1) << "what was built is taken down";
  // The pointer is static and aims at a local of this test, so it is cleared before another test
  // destroys a First.
  First::destroyed = nullptr;
}

TEST_F(ModulesTest, OnlyBuildsTheNamedModulesAndTheirNeeds) {
  // Naming only Second pulls in First through Needs and passes over Again, which sits between them
  // and would clash with First's job.
  Modules m({Make<First>(), Make<Again>(), Make<Second>()}, MakeBase(), registry_, {"second"});
  EXPECT_NE(m.Find("first"), nullptr);
  EXPECT_NE(m.Find("second"), nullptr);
  EXPECT_EQ(m.Find("again"), nullptr);
  EXPECT_THROW(m.Get<Again>(), std::logic_error);
  // A misspelled name is an error, not an empty selection.
  EXPECT_THROW(Modules({Make<First>()}, MakeBase(), registry_, {"frist"}), std::logic_error);
}

}  // namespace
}  // namespace qv::module
