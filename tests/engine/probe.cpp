#include "probe.hpp"

#include "engine/class_db.hpp"
#include "engine/load_registry.hpp"

namespace probe {

void register_classes() {
  if (engine::ClassDB::class_exists("Probe")) return;
  static engine::LoadRegistry registry;
  static const engine::MethodBlock<Probe> block(
      [](engine::ClassBinder<Probe>& c) {
        c.bind("update", &Probe::update, "dt", "forward", "right", "yaw", "buttons", "crouch");
        c.bind("count", &Probe::count);
        c.bind("echo", &Probe::echo, "text");
        c.bind("half", &Probe::half, "x");
        c.bind("fail", &Probe::fail);
        c.bind("hold", &Probe::hold, "probe");
        c.bind("held_probe", &Probe::held_probe);
        c.bind("pass", &Probe::pass, "value");
        c.bind("reversed", &Probe::reversed, "bytes");
        c.bind("reenter_mutating", &Probe::reenter_mutating);
        c.bind("reenter_read", &Probe::reenter_read);
        c.bind("add", &Probe::add, "a", "b");
      },
      registry);
  static const engine::ClassRecord<Probe> probe_class(registry);
  static const engine::ClassRecord<Other> other_class(registry);
  registry.register_all();
}

}  // namespace probe
