// Small classes registered for the binding layer's tests, through the same
// load-time records and entry as the library's own: their methods cover every
// binding kind (mutating, read-only, static), every value type that crosses
// the engine boundary, float32/float64/int metadata, object parameters and
// results, faults and re-entrant calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/allocation.hpp"
#include "engine/errors.hpp"
#include "engine/object.hpp"
#include "engine/variant.hpp"
#include "tests/harness/harness.hpp"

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
  engine::PackedByteArray kept;

  void update(double d, float f, float r, float y, int64_t b, bool c) {
    dt = d, forward = f, right = r, yaw = y, buttons = b, crouch = c;
    ++updates;
  }
  int64_t count() const { return updates; }
  std::string echo(const std::string& s) const { return s + "!"; }
  float half(float x) const { return x / 2; }
  // Takes finite numbers only; counts as an update.
  void place(engine::Finite<double> x, engine::Finite<float> z) {
    dt = x, forward = z;
    ++updates;
  }
  void fail() { throw std::runtime_error("broken assumption"); }
  // A fault whose text is longer than any line the error output keeps.
  void fail_long() { throw std::runtime_error(std::string(20000, 'x')); }
  // A fault that is no std::exception.
  void fail_odd() { throw 42; }
  // Failures that are the call's own errors, not faults: memory of the
  // library's own ran out, and a worker the system refused.
  void fail_memory() { throw std::bad_alloc(); }
  void fail_spawn() { throw engine::CallFailed("failed to spawn thread: Resource temporarily unavailable"); }
  // An error printed from inside a body, naming its own place.
  void complain() const { engine::print_error("complaint"); }
  void hold(engine::Ref<Probe> p) { held = std::move(p); }
  engine::Ref<Probe> held_probe() const { return held; }
  engine::Variant pass(const engine::Variant& v) const { return v; }
  // Keeps n bytes of 7 in `kept` (made in full before it is kept).
  void keep_bytes(int64_t n) { kept = engine::PackedByteArray(std::vector<uint8_t>(static_cast<std::size_t>(n), 7)); }
  engine::PackedByteArray reversed(const engine::PackedByteArray& in) const {
    std::vector<uint8_t> bytes(in.begin(), in.end());
    std::reverse(bytes.begin(), bytes.end());
    return engine::PackedByteArray(bytes);
  }
  // Gives back what it was given: one per value type of the boundary.
  template <typename T>
  T same(T v) const {
    return v;
  }
  // A new Probe made by the library and handed to the scripts.
  engine::Ref<Probe> make() const { return engine::make_ref<Probe>(); }
  // Calls back into this object while bound (a script would never do this).
  int64_t reenter_mutating() const;
  int64_t reenter_read() const;
  // Re-enters, then prints an error of its own.
  void reenter_then_complain() const;
  static int64_t add(int64_t a, int32_t b) { return a + b; }
};

// The entry of this test library (the binding layer's entry with a plain
// extension).
engine::gde::GDExtensionBool entry(engine::GetProcAddress getter, engine::LibraryHandle library,
                                   engine::InitRecord* record);

// Loads the probe classes into the test host, once per process.
void load();

}  // namespace probe
