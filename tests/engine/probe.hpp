// Small classes registered for the engine tests: their methods cover every
// binding kind (mutating, read-only, static), float32/float64/int metadata,
// text, object parameters and results, faults and re-entrant calls.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/harness.hpp"
#include "engine/object.hpp"
#include "engine/variant.hpp"

namespace probe {

class Other : public engine::RefCounted {
  ZELK_ENGINE_CLASS(Other, engine::RefCounted)
};

class Probe : public engine::RefCounted {
  ZELK_ENGINE_CLASS(Probe, engine::RefCounted)

 public:
  double dt = 0;
  float forward = 0, right = 0, yaw = 0;
  int64_t buttons = 0;
  bool crouch = false;
  int64_t updates = 0;
  engine::Ref<Probe> held;

  void update(double d, float f, float r, float y, int64_t b, bool c) {
    dt = d, forward = f, right = r, yaw = y, buttons = b, crouch = c;
    ++updates;
  }
  int64_t count() const { return updates; }
  std::string echo(const std::string& s) const { return s + "!"; }
  float half(float x) const { return x / 2; }
  void fail() { throw std::runtime_error("broken assumption"); }
  void hold(engine::Ref<Probe> p) { held = std::move(p); }
  engine::Ref<Probe> held_probe() const { return held; }
  engine::Variant pass(const engine::Variant& v) const { return v; }
  engine::PackedByteArray reversed(const engine::PackedByteArray& in) const {
    engine::PackedByteArray out;
    for (std::size_t i = in.size(); i > 0; --i) out.push_back(in[i - 1]);
    return out;
  }
  // Calls back into this object while bound (a script would never do this).
  engine::Variant reenter_mutating() const {
    auto r = engine::harness::call(engine::Ref<engine::Object>(const_cast<Probe*>(this)), "update",
                                   {0.5, 1.0, 0.0, 0.0, 0, false});
    return static_cast<int64_t>(r.error.code);
  }
  engine::Variant reenter_read() const {
    auto r = engine::harness::call(engine::Ref<engine::Object>(const_cast<Probe*>(this)), "count",
                                   {});
    return static_cast<int64_t>(r.error.code);
  }
  static int64_t add(int64_t a, int32_t b) { return a + b; }
};

// Registers Other and Probe once (idempotent).
void register_classes();

}  // namespace probe
