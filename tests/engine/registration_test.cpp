// Registration at the scene level is all or nothing: when one class, or one
// of its methods, cannot be registered (refused by the engine, refused by the
// binding layer, or throwing), the classes registered before it are
// unregistered again, what failed is printed, and nothing escapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/load_registry.hpp"
#include "probe.hpp"

namespace {

// The Ghost classes are recorded only in registries the tests build themselves, so loading the
// probe library doesn't register them.
class GhostA : public engine::RefCounted {
  ZELK_ENGINE_CLASS(GhostA, engine::RefCounted)

 public:
  int64_t one() const { return 1; }
};
class GhostB : public engine::RefCounted {
  ZELK_ENGINE_CLASS(GhostB, engine::RefCounted)

 public:
  int64_t two() const { return 2; }
};
// Has no method block of its own; the case with a throwing block adds one under this name.
class GhostC : public engine::RefCounted {
  ZELK_ENGINE_CLASS(GhostC, engine::RefCounted)
};

bool registered(const std::string& name) {
  const std::vector<std::string> names = harness::class_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Three classes, each with a block; `spoil` changes one record.
struct Records {
  // The records and blocks below are locals that end with the constructor, so the registry must
  // hold all that register_all needs later.
  engine::LoadRegistry registry;
  Records() {
    engine::ClassRecord<GhostA> a(registry);
    engine::ClassRecord<GhostB> b(registry);
    engine::ClassRecord<GhostC> c(registry);
    engine::MethodBlock<GhostA> block_a([](engine::ClassBinder<GhostA>& k) { k.bind("one", &GhostA::one); },
                                        registry);
    engine::MethodBlock<GhostB> block_b([](engine::ClassBinder<GhostB>& k) { k.bind("two", &GhostB::two); },
                                        registry);
  }
};

TEST(Registration, OneFailureLeavesNoClassOfTheRegistry) {
  probe::load();
  struct Case {
    const char* what;
    // Left empty where the engine's refusal alone causes the failure; calling an empty
    // std::function would throw, hence the check in the loop.
    std::function<void(engine::LoadRegistry&)> spoil;
    std::vector<std::string> refused;  // by the engine
    std::string reported;              // the last error line
  };
  const Case cases[] = {
      {"the engine refuses a class",
       {},
       {"GhostB"},
       "registering class GhostB failed at its class record; no class is registered"},
      {"a class record throws",
       [](engine::LoadRegistry& r) { r.add_class("GhostD", "RefCounted", []() -> bool { throw std::runtime_error("no room"); }); },
       {},
       "registering class GhostD failed at its class record (no room); no class is registered"},
      {"a method is refused",
       [](engine::LoadRegistry& r) {
         // The block from Records has already bound "two" to GhostB, so this second bind is the
         // one refused, and the failure is reported at the method blocks and not at the class
         // record.
         engine::MethodBlock<GhostB> again([](engine::ClassBinder<GhostB>& k) { k.bind("two", &GhostB::two); }, r);
       },
       {},
       "registering class GhostB failed at its method blocks; no class is registered"},
      {"a method block throws",
       [](engine::LoadRegistry& r) { r.add_block("GhostC", []() -> bool { throw 7; }); },
       {},
       "registering class GhostC failed at its method blocks (an exception); no class is registered"},
      {"a block waits for a class that has no record",
       [](engine::LoadRegistry& r) { r.add_block("GhostZ", [] { return true; }); },
       {},
       "registering the classes failed; no class is registered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so that one case's spoiled record can't fail the next.
    Records records;
    if (c.spoil) c.spoil(records.registry);
    // The refusal list belongs to the host and outlives this registry. It is cleared straight
    // after register_all, before any check could leave the test early.
    host::refuse_classes(c.refused);
    host::Capture captured;
    const bool ok = records.registry.register_all();
    host::refuse_classes({});
    EXPECT_FALSE(ok);
    // GhostD has a record in one case only, but checking all four names in each case keeps the
    // loop simple.
    for (const char* name : {"GhostA", "GhostB", "GhostC", "GhostD"}) EXPECT_FALSE(registered(name)) << name;
    EXPECT_TRUE(registered("Probe")) << "another registry's classes stay";
    // Guards the back() below, which must not be called on an empty list.
    ASSERT_FALSE(captured.lines().empty());
    // Only the last line is compared, since the refusal itself may print lines of its own before
    // the registry's summary.
    EXPECT_EQ(captured.lines().back().text, c.reported) << captured.text();
    // Nothing was left for the end of the level either.
    records.registry.unregister_all();
  }
}

TEST(Registration, AllRegisterAndAllGo) {
  probe::load();
  Records records;
  host::Capture captured;
  ASSERT_TRUE(records.registry.register_all()) << captured.text();
  EXPECT_TRUE(registered("GhostA") && registered("GhostB") && registered("GhostC"));
  {
    // The inner scope drops the object before its class is unregistered.
    const engine::ObjectHandle b = harness::create("GhostB");
    // The braces make the expected value an int64_t, the type two() returns.
    EXPECT_TRUE(harness::call(b, "two", {}).value == engine::Variant(int64_t{2}));
  }
  records.registry.unregister_all();
  EXPECT_FALSE(registered("GhostA") || registered("GhostB") || registered("GhostC"));
  // The capture has been open since before registration, so this covers registering, the call and
  // unregistering alike.
  EXPECT_EQ(captured.count(host::LineKind::Error), 0u) << captured.text();
}

}  // namespace
