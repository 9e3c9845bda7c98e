/*
 * Records two test classes and their methods as globals, so the binding layer knows them before
 * the engine calls the entry. The entry passes its three arguments and one shared extension object
 * to the binding layer, and load() runs that entry through the harness. The re-entrant methods
 * leave C++ and come back through the harness to the same engine object, so a second call arrives
 * while the first is still bound.
 */
#include "probe.hpp"

#include <gtest/gtest.h>

#include "engine/binding.hpp"
#include "engine/load_registry.hpp"

namespace probe {
namespace {

// Calls a method by name on this object's own engine object and returns the inner call's error
// code as a plain value. The outer call therefore succeeds even when the inner one is refused, and
// a test can read both outcomes.
int64_t reenter(const Probe* self, std::string_view method, std::vector<engine::Variant> args) {
  const auto r = harness::call(engine::ObjectHandle(self->owner()), method, args);
  return static_cast<int64_t>(r.error.code);
}

const engine::ClassRecord<Probe> kProbe;
const engine::ClassRecord<Other> kOther;
// Each name after a method pointer belongs to the parameter at the same position, so a changed
// signature needs its names changed here too.
const engine::MethodBlock<Probe> kBlock([](engine::ClassBinder<Probe>& c) {
  c.bind("update", &Probe::update, "dt", "forward", "right", "yaw", "buttons", "crouch");
  c.bind("count", &Probe::count);
  c.bind("echo", &Probe::echo, "text");
  c.bind("half", &Probe::half, "x");
  c.bind("place", &Probe::place, "x", "z");
  c.bind("fail", &Probe::fail);
  c.bind("fail_long", &Probe::fail_long);
  c.bind("fail_odd", &Probe::fail_odd);
  c.bind("fail_memory", &Probe::fail_memory);
  c.bind("fail_spawn", &Probe::fail_spawn);
  c.bind("complain", &Probe::complain);
  c.bind("hold", &Probe::hold, "probe");
  c.bind("held_probe", &Probe::held_probe);
  c.bind("pass", &Probe::pass, "value");
  c.bind("reversed", &Probe::reversed, "bytes");
  c.bind("keep_bytes", &Probe::keep_bytes, "n");
  c.bind("reenter_mutating", &Probe::reenter_mutating);
  c.bind("reenter_read", &Probe::reenter_read);
  c.bind("reenter_then_complain", &Probe::reenter_then_complain);
  // add is static, so this is a plain function pointer, not a member pointer.
  c.bind("add", &Probe::add, "a", "b");
  c.bind("make", &Probe::make);
});
// One method per boundary type, in a block of its own.
const engine::MethodBlock<Probe> kSame([](engine::ClassBinder<Probe>& c) {
  using namespace engine;
  // The template argument must be spelled out, since nothing in the bind call could deduce which
  // same<T> is meant.
  c.bind("same_bool", &Probe::same<bool>, "v");
  c.bind("same_int", &Probe::same<int64_t>, "v");
  c.bind("same_int32", &Probe::same<int32_t>, "v");
  c.bind("same_float32", &Probe::same<float>, "v");
  c.bind("same_float64", &Probe::same<double>, "v");
  c.bind("same_text", &Probe::same<std::string>, "v");
  c.bind("same_string", &Probe::same<String>, "v");
  c.bind("same_string_name", &Probe::same<StringName>, "v");
  c.bind("same_vector2", &Probe::same<Vector2>, "v");
  c.bind("same_vector2i", &Probe::same<Vector2i>, "v");
  c.bind("same_vector3", &Probe::same<Vector3>, "v");
  c.bind("same_rect2", &Probe::same<Rect2>, "v");
  c.bind("same_color", &Probe::same<Color>, "v");
  c.bind("same_rid", &Probe::same<RID>, "v");
  c.bind("same_dictionary", &Probe::same<Dictionary>, "v");
  c.bind("same_array", &Probe::same<Array>, "v");
  c.bind("same_bytes", &Probe::same<PackedByteArray>, "v");
  c.bind("same_int32s", &Probe::same<PackedInt32Array>, "v");
  c.bind("same_float32s", &Probe::same<PackedFloat32Array>, "v");
  c.bind("same_float64s", &Probe::same<PackedFloat64Array>, "v");
  c.bind("same_strings", &Probe::same<PackedStringArray>, "v");
  c.bind("same_vector2s", &Probe::same<PackedVector2Array>, "v");
  c.bind("same_vector3s", &Probe::same<PackedVector3Array>, "v");
  c.bind("same_colors", &Probe::same<PackedColorArray>, "v");
  c.bind("same_probe", &Probe::same<Ref<Probe>>, "v");
  c.bind("same_variant", &Probe::same<Variant>, "v");
});

// Built on the first call of the entry and not among the globals above; later calls, refused ones
// included, get the same object.
engine::Extension& extension() {
  static engine::Extension e;
  return e;
}

}  // namespace

// Six values in the order of update's parameters: dt 0.5, forward 1.0, then zeros and false. The
// call is refused while this one holds the object, so the fields keep their old values.
int64_t Probe::reenter_mutating() const { return reenter(this, "update", {0.5, 1.0, 0.0, 0.0, 0, false}); }
int64_t Probe::reenter_read() const { return reenter(this, "count", {}); }
void Probe::reenter_then_complain() const {
  (void)reenter_mutating();
  // Must come after the inner call has returned: the error then has to name this method again and
  // no longer update.
  engine::print_error("after the inner call");
}

engine::gde::GDExtensionBool entry(engine::GetProcAddress getter, engine::LibraryHandle library,
                                   engine::InitRecord* record) {
  return engine::binding_init(getter, library, record, extension()) ? 1 : 0;
}

// A failed ASSERT_TRUE returns from this function alone; the test that called it records the
// failure and runs on.
void load() { ASSERT_TRUE(harness::load_linked(&entry)); }

}  // namespace probe
