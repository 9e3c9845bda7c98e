// The class registry: registration data of each method and the load-time
// records, which may arrive in any order.
#include <gtest/gtest.h>

#include "engine/class_db.hpp"
#include "engine/errors.hpp"
#include "engine/harness.hpp"
#include "engine/load_registry.hpp"
#include "probe.hpp"

namespace {

using engine::ArgMeta;
using engine::VariantType;

// What is expected of one argument; meta tells apart widths that share an engine type, such as
// float and double, which are both Float.
struct Arg {
  const char* name;
  VariantType type;
  ArgMeta meta;
};
// What is expected of one method. A result of Nil stands both for no result, as in update, and for
// a Variant of any type, as in pass; the checks on `any` after the loop settle the second.
struct Expect {
  const char* name;
  // In the rows below, 1 goes with the methods that may change the object, 5 with the const ones
  // and 33 with the static add.
  uint32_t flags;
  VariantType result;
  std::vector<Arg> args;
};

TEST(Registry, ListsMethodsWithFlagsNamesAndMetadata) {
  probe::register_classes();
  const engine::ClassInfo* info = engine::ClassDB::get_class("Probe");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->base, "RefCounted");
  const VariantType F = VariantType::Float, I = VariantType::Int;
  // Rows are matched with the registered methods by position, so a row must stand where its method
  // was bound.
  const std::vector<Expect> want = {
      {"update",
       1,
       VariantType::Nil,
       {{"dt", F, ArgMeta::RealIsDouble},
        {"forward", F, ArgMeta::RealIsFloat},
        {"right", F, ArgMeta::RealIsFloat},
        {"yaw", F, ArgMeta::RealIsFloat},
        {"buttons", I, ArgMeta::IntIsInt64},
        {"crouch", VariantType::Bool, ArgMeta::None}}},
      {"count", 5, I, {}},
      {"echo", 5, VariantType::String, {{"text", VariantType::String, ArgMeta::None}}},
      {"half", 5, F, {{"x", F, ArgMeta::RealIsFloat}}},
      {"fail", 1, VariantType::Nil, {}},
      {"hold", 1, VariantType::Nil, {{"probe", VariantType::Object, ArgMeta::None}}},
      {"held_probe", 5, VariantType::Object, {}},
      {"pass", 5, VariantType::Nil, {{"value", VariantType::Nil, ArgMeta::None}}},
      {"reversed", 5, VariantType::PackedByteArray,
       {{"bytes", VariantType::PackedByteArray, ArgMeta::None}}},
      {"reenter_mutating", 5, VariantType::Nil, {}},
      {"reenter_read", 5, VariantType::Nil, {}},
      {"add", 33, I, {{"a", I, ArgMeta::IntIsInt64}, {"b", I, ArgMeta::IntIsInt32}}},
  };
  // Stops the test on a mismatch, because the loop uses the same index on both lists.
  ASSERT_EQ(info->methods.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& m = *info->methods[i];
    const auto& w = want[i];
    SCOPED_TRACE(w.name);
    EXPECT_EQ(m.name(), w.name);
    EXPECT_EQ(m.flags(), w.flags);
    EXPECT_EQ(m.result().type, w.result);
    // Stops here for the same reason: the inner loop indexes both argument lists by k.
    ASSERT_EQ(m.args().size(), w.args.size());
    for (std::size_t k = 0; k < w.args.size(); ++k) {
      EXPECT_EQ(m.args()[k].name, w.args[k].name);
      EXPECT_EQ(m.args()[k].type, w.args[k].type);
      EXPECT_EQ(m.args()[k].meta, w.args[k].meta);
    }
  }
  // Row 5 is hold: its argument type says only Object, so the class name must carry which class is
  // accepted.
  EXPECT_EQ(info->methods[5]->args()[0].class_name, "Probe");
  // Row 7 is pass. Its argument and result have type Nil, and `any` marks them as taking and
  // giving every type.
  EXPECT_TRUE(info->methods[7]->args()[0].any);
  EXPECT_TRUE(info->methods[7]->result().any);
}

// Two classes, one deriving from the other, with blocks queued before their
// class records and the derived class first.
class OrderBase : public engine::RefCounted {
  ZELK_ENGINE_CLASS(OrderBase, engine::RefCounted)
 public:
  int64_t one() const { return 1; }
  int64_t two() const { return 2; }
};
// Declares only three(), so a call of "one" on it can succeed only through the base class.
class OrderDerived : public OrderBase {
  ZELK_ENGINE_CLASS(OrderDerived, OrderBase)
 public:
  int64_t three() const { return 3; }
};

// Queues five records in an awkward order: a derived block, a base block, the derived class,
// another base block and last the base class. Nothing is registered until register_all, which has
// to bring the base in before the class deriving from it.
TEST(Registry, RecordsInAnyOrderGiveTheSameClasses) {
  engine::LoadRegistry reg;
  engine::MethodBlock<OrderDerived> d_block([](engine::ClassBinder<OrderDerived>& c) {
    c.bind("three", &OrderDerived::three);
  }, reg);
  // Queued before the block that binds "one", so "two" must come first in the base's method list.
  engine::MethodBlock<OrderBase> b2([](engine::ClassBinder<OrderBase>& c) { c.bind("two", &OrderBase::two); },
                               reg);
  engine::ClassRecord<OrderDerived> d_class(reg);
  engine::MethodBlock<OrderBase> b1([](engine::ClassBinder<OrderBase>& c) { c.bind("one", &OrderBase::one); },
                               reg);
  engine::ClassRecord<OrderBase> b_class(reg);
  EXPECT_EQ(reg.class_records(), 2u);
  // Three blocks make two lists, one for each class: OrderBase has two blocks and OrderDerived
  // one.
  EXPECT_EQ(reg.method_list_records(), 2u);
  EXPECT_EQ(reg.method_blocks(), 3u);

  // Opened before register_all, so that errors printed during registration are caught.
  engine::ErrorCapture errors;
  reg.register_all();
  EXPECT_TRUE(errors.lines().empty()) << errors.text();
  const auto* base = engine::ClassDB::get_class("OrderBase");
  const auto* derived = engine::ClassDB::get_class("OrderDerived");
  ASSERT_TRUE(base && derived);
  EXPECT_EQ(derived->base, "OrderBase");
  // Blocks of one class run in queue order.
  ASSERT_EQ(base->methods.size(), 2u);
  EXPECT_EQ(base->methods[0]->name(), "two");
  EXPECT_EQ(base->methods[1]->name(), "one");
  // Inherited methods are found by name on the derived class.
  auto obj = engine::harness::create("OrderDerived");
  // The literals are int64_t to match the methods' result type, and 1 and 3 show which body ran.
  EXPECT_TRUE(engine::harness::call(obj, "one", {}).value == engine::Variant(int64_t{1}));
  EXPECT_TRUE(engine::harness::call(obj, "three", {}).value == engine::Variant(int64_t{3}));
  // RefCounted is two steps up, by way of OrderBase, so the whole chain of bases must be followed.
  EXPECT_TRUE(engine::ClassDB::is_parent_class("OrderDerived", "RefCounted"));

  // ClassDB is reached through static calls and shared by the tests, so classes left in it would
  // be seen by those that run later.
  reg.unregister_all();
  EXPECT_FALSE(engine::ClassDB::class_exists("OrderBase"));
  EXPECT_FALSE(engine::ClassDB::class_exists("OrderDerived"));
  // The object made before outlives its class registration.
  EXPECT_EQ(obj->get_class(), "OrderDerived");
}

// Tries a class already registered, a method name already taken and a base that doesn't exist.
// Each must return false and print one error line, which makes the three lines counted below.
TEST(Registry, DuplicatesAreRefused) {
  probe::register_classes();
  engine::ErrorCapture errors;
  EXPECT_FALSE(engine::ClassDB::register_class<probe::Probe>());
  EXPECT_FALSE(engine::ClassDB::add_method(
      engine::make_method_bind<probe::Probe>("count", &probe::Probe::count)));
  // The base is looked up by name, so an unknown one is refused before the null last argument
  // matters to the test.
  EXPECT_FALSE(engine::ClassDB::register_class("Orphan", "NoSuchBase", nullptr));
  EXPECT_EQ(errors.lines().size(), 3u);
  EXPECT_EQ(engine::ClassDB::get_class("Probe")->methods.size(), 12u);
}

}  // namespace
