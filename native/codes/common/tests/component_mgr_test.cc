/*
 * Exercises the component registry through probes that write the calls they receive into a shared
 * journal. A factory found by its qualified class name makes a component, the manager keeps it in
 * a list, and the life-cycle calls walk that list in creation order, except that release goes
 * backwards. Tests compare the journal with the calls they expect, so entries from earlier steps
 * have to be cleared first. Several cases also count on starting with an empty list and journal,
 * which no fixture here provides.
 */
#include "component_mgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "component.h"
#include "registry_test_components.h"

namespace {

using common::ComponentMgr;
using common::IComponent;
using registry_test::Journal;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr char kProbe[] = "registry_test::Probe";
constexpr char kWidget[] = "registry_test::Widget";
constexpr char kGadget[] = "registry_test::nested::Gadget";

// One manager serves the whole process, so components and factories added by a test stay until
// they are released or the process ends.
ComponentMgr& Mgr() { return ComponentMgr::Instance(); }

// A probe created through the registry, configured and named `label`.
std::shared_ptr<registry_test::IProbe> MakeProbe(const std::string& label, bool init_result = true,
                                                 bool before_result = true) {
  // The factory result is typed as the base interface, so the probe interface has to be recovered
  // by a cast. An unknown name or a wrong type gives null, which is passed on for the caller to
  // assert.
  auto probe = std::dynamic_pointer_cast<registry_test::IProbe>(Mgr().GenComponent(kProbe));
  if (!probe) return nullptr;
  probe->Configure(label, init_result, before_result);
  // The label serves twice: Configure puts it into the journal entries, while the name set here is
  // what FindComponent and QueryComInterface look for.
  probe->SetName(label);
  return probe;
}

TEST(ComponentRegistryTest, EveryExpectedNameHasAFactory) {
  for (const char* name : {kProbe, kWidget, kGadget}) {
    EXPECT_TRUE(Mgr().GetFactory(name)) << name;
  }
  EXPECT_FALSE(Mgr().GetFactory("registry_test::Unregistered"));
  EXPECT_FALSE(Mgr().GetFactory("Widget")) << "names are fully qualified";
}

TEST(ComponentRegistryTest, RegistrationNameIsTheQualifiedClassName) {
  EXPECT_EQ(common::component_detail::QualifiedName<registry_test::nested::Gadget>(), kGadget);
  EXPECT_EQ(common::component_detail::QualifiedName<registry_test::Widget>(), kWidget);
}

TEST(ComponentRegistryTest, SecondRegistrationIsRefusedAndFirstFactoryStays) {
  bool second_called = false;
  // This factory raises a flag and returns null, so if it did replace the first one, both the flag
  // and the cast below would show it.
  EXPECT_FALSE(Mgr().SetFactory(kWidget, [&]() -> std::shared_ptr<IComponent> {
    second_called = true;
    return nullptr;
  }));
  std::shared_ptr<IComponent> made = Mgr().GenComponent(kWidget);
  EXPECT_FALSE(second_called);
  ASSERT_NE(std::dynamic_pointer_cast<registry_test::Widget>(made), nullptr);

  EXPECT_TRUE(Mgr().SetFactory("registry_test::Fresh", [] { return std::make_shared<registry_test::Widget>(); }));
}

TEST(ComponentRegistryTest, FactoryMakesSharedObjectThatSharedFromThisRefersTo) {
  std::shared_ptr<IComponent> made = Mgr().GenComponent(kWidget);
  auto widget = std::dynamic_pointer_cast<registry_test::Widget>(made);
  ASSERT_NE(widget, nullptr);
  // shared_from_this works only on an object already owned by a shared_ptr; one wrapped in some
  // other way would throw here.
  EXPECT_EQ(widget->shared_from_this(), widget);
  EXPECT_EQ(widget->Answer(), 42);
}

TEST(ComponentRegistryTest, ComponentDefaults) {
  std::shared_ptr<IComponent> made = Mgr().GenComponent(kWidget);
  auto widget = std::dynamic_pointer_cast<registry_test::Widget>(made);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->GetName(), "");
  EXPECT_EQ(widget->GetLastError(), 0u);
  widget->SetLastError(7);
  EXPECT_EQ(widget->GetLastError(), 7u);
  widget->SetName("com_widget");
  EXPECT_EQ(widget->GetName(), "com_widget");
  EXPECT_TRUE(widget->Init());
  EXPECT_TRUE(widget->Before());
  // These defaults have no result to compare; the test only needs them to return without harm.
  widget->Inited();
  widget->Tick(0.1);
  widget->Uninitialize();
}

TEST(ComponentRegistryTest, EmptyRegistryFanOutsDoNothing) {
  // With no component to refuse, Init counts as a success.
  EXPECT_TRUE(Mgr().Init());
  Mgr().Inited();
  Mgr().Tick(1.0);
  Mgr().Uninitialize();
  EXPECT_THAT(Journal(), IsEmpty());
}

TEST(ComponentRegistryTest, UnregisteredNameCreatesNothing) {
  EXPECT_EQ(Mgr().GenComponent("registry_test::Unregistered"), nullptr);
  // An empty name is treated like any other unknown one. The calls below then show that the failed
  // attempts left no null entry in the list for the walks to stumble on.
  EXPECT_EQ(Mgr().GenComponent(""), nullptr);
  EXPECT_TRUE(Mgr().Init());
  Mgr().Tick(1.0);
  EXPECT_THAT(Journal(), IsEmpty());
}

TEST(ComponentRegistryTest, SameNameGeneratedTwiceGivesTwoComponents) {
  auto first = MakeProbe("A");
  auto second = MakeProbe("B");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(Mgr().Init());
  // The journal shows both probes were kept in the list, in the order they were made.
  EXPECT_THAT(Journal(), ElementsAre("Init A", "Init B"));
}

// The life cycle over a list of probes whose Init results are given: Init
// stops at the first false, Inited reaches everyone, Uninitialize goes in
// creation order and the release goes last-created first.
TEST(ComponentRegistryTest, InitPatternTable) {
  // init_results[i] is what the probe with label 'A' + i returns from Init. In the row true,
  // false, true, A succeeds and B fails, so C is not asked and the whole Init returns false.
  struct Case {
    std::vector<bool> init_results;
    bool expected_result;
    std::vector<std::string> expected_inits;
  };
  const Case cases[] = {
      {{true, true, true}, true, {"Init A", "Init B", "Init C"}},
      {{true, false, true}, false, {"Init A", "Init B"}},
      {{false, true, true}, false, {"Init A"}},
      {{true, true, false}, false, {"Init A", "Init B", "Init C"}},
      {{false}, false, {"Init A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.init_results));
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < c.init_results.size(); ++i) {
      labels.push_back(std::string(1, static_cast<char>('A' + i)));
      // The returned pointer is dropped at once, leaving the registry as the owner. Without that,
      // the release below would not destroy the probes and no "~" entries would appear.
      ASSERT_NE(MakeProbe(labels.back(), c.init_results[i]), nullptr);
    }

    Journal().clear();
    EXPECT_EQ(Mgr().Init(), c.expected_result);
    EXPECT_THAT(Journal(), ElementsAreArray(c.expected_inits));

    std::vector<std::string> expected;
    Journal().clear();
    // Probes after the failing one get this call, and Uninitialize later, although their own Init
    // never ran. A component must therefore cope with being shut down without having been
    // initialised.
    Mgr().Inited();
    for (const auto& label : labels) expected.push_back("Inited " + label);
    EXPECT_THAT(Journal(), ElementsAreArray(expected));

    expected.clear();
    Journal().clear();
    Mgr().Uninitialize();
    for (const auto& label : labels) expected.push_back("Uninitialize " + label);
    EXPECT_THAT(Journal(), ElementsAreArray(expected));

    expected.clear();
    Journal().clear();
    // This also empties the list, so the next row starts with only its own probes.
    Mgr().ReleaseAllComponents();
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) expected.push_back("~" + *it);
    EXPECT_THAT(Journal(), ElementsAreArray(expected));
    Journal().clear();
  }
}

TEST(ComponentRegistryTest, TickPassesDtAndHonoursBefore) {
  ASSERT_NE(MakeProbe("A"), nullptr);
  ASSERT_NE(MakeProbe("B", true, /*before_result=*/false), nullptr);
  ASSERT_NE(MakeProbe("C"), nullptr);
  // B returns false from Before, which skips its own update but does not stop the walk: C is still
  // updated. The value 0.25 is exact in binary, so its printed form is stable.
  Mgr().Tick(0.25);
  EXPECT_THAT(Journal(), ElementsAre("Update A 0.25", "Update C 0.25"));
}

TEST(ComponentRegistryTest, FindComponentMatchesExactNameFirstCreatedWins) {
  auto first = MakeProbe("twin");
  auto second = MakeProbe("twin");
  auto other = MakeProbe("other");

  // FindComponent returns a weak pointer, so a lookup does not prolong a component's life; it must
  // be locked before use.
  EXPECT_EQ(Mgr().FindComponent("twin").lock(), std::static_pointer_cast<IComponent>(first));
  EXPECT_EQ(Mgr().FindComponent("other").lock(), std::static_pointer_cast<IComponent>(other));
  // These differ from a real name by case, a trailing space or a missing letter, and no component
  // here has an empty name.
  for (const char* absent : {"Twin", "twin ", "twi", ""}) {
    EXPECT_TRUE(Mgr().FindComponent(absent).expired()) << absent;
  }
}

TEST(ComponentRegistryTest, QueryComInterface) {
  auto widget = Mgr().GenComponent(kWidget);
  widget->SetName("com_widget");
  auto probe = MakeProbe("com_probe");

  // Found and of the interface: shares ownership with the component.
  std::shared_ptr<registry_test::IWidget> as_widget;
  EXPECT_TRUE(common::QueryComInterface("com_widget", as_widget));
  ASSERT_NE(as_widget, nullptr);
  EXPECT_EQ(as_widget->Answer(), 42);
  // The component is cast first, so that two pointers of the same type are compared.
  EXPECT_EQ(as_widget.get(), dynamic_cast<registry_test::IWidget*>(widget.get()));
  // When neither pointer orders before the other by owner, both share one control block. Equal
  // addresses alone would not rule out a second, separate owner, which would delete the object
  // twice.
  EXPECT_FALSE(as_widget.owner_before(widget) || widget.owner_before(as_widget));

  // Found but not of the interface: false, result emptied.
  std::shared_ptr<registry_test::IWidget> wrong = as_widget;
  EXPECT_FALSE(common::QueryComInterface("com_probe", wrong));
  EXPECT_EQ(wrong, nullptr);

  // Absent: false, result left as it was.
  std::shared_ptr<registry_test::IWidget> kept = as_widget;
  EXPECT_FALSE(common::QueryComInterface("com_nothing", kept));
  EXPECT_EQ(kept, as_widget);
}

TEST(ComponentRegistryTest, ReleaseAllComponentsKeepsComponentsHeldElsewhere) {
  auto kept = MakeProbe("A");
  ASSERT_NE(MakeProbe("B"), nullptr);
  ASSERT_NE(MakeProbe("C"), nullptr);
  Mgr().ReleaseAllComponents();
  // A is missing from this list because kept still holds it; the registry gives up only its own
  // reference.
  EXPECT_THAT(Journal(), ElementsAre("~C", "~B"));
  // A is still alive here, yet it can no longer be found, since the lookup goes through the list.
  EXPECT_TRUE(Mgr().FindComponent("A").expired());
  EXPECT_TRUE(Mgr().FindComponent("C").expired());
  EXPECT_TRUE(Mgr().Init());  // the list is empty now
  Journal().clear();
  kept.reset();
  EXPECT_THAT(Journal(), ElementsAre("~A"));
}

// A component's Init that creates a further component (which appends to the
// list being walked) must not upset the walk.
TEST(ComponentRegistryTest, ComponentCreatedDuringInitIsInitialisedToo) {
  // Static because a local class cannot use the automatic variables of the function around it. It
  // limits the spawning to the first Init call.
  static bool created = false;
  ASSERT_TRUE(Mgr().SetFactory("registry_test::Spawner", [] {
    class Spawner : public common::ComponentImpl<registry_test::IWidget, Spawner> {
     public:
      bool Init() override {
        Journal().push_back("Init spawner");
        if (!created) {
          created = true;
          // So many additions make the list grow during the walk. If its storage moves, iterators
          // or references held across this call would dangle.
          for (int i = 0; i < 64; ++i) MakeProbe("late");
        }
        return true;
      }
      int Answer() const override { return 1; }
    };
    return std::shared_ptr<IComponent>(std::make_shared<Spawner>());
  }));
  ASSERT_NE(Mgr().GenComponent("registry_test::Spawner"), nullptr);
  EXPECT_TRUE(Mgr().Init());
  // One entry from the spawner and 64 from the probes it made: the same Init pass reaches each
  // newcomer exactly once.
  ASSERT_EQ(Journal().size(), 65u);
  EXPECT_EQ(Journal().front(), "Init spawner");
  EXPECT_EQ(Journal().back(), "Init late");
}

}  // namespace
