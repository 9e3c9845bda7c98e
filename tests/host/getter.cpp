// The getter: the table of served interface functions, the names hidden from
// it, the look-up counts, and the few functions that belong to no other part
// (the version, memory blocks).
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "tests/host/core.hpp"
#include "tests/host/host.hpp"

namespace host::detail {
namespace {

// Answers look-ups by name from a table filled once, on first use, by the serve functions of the
// host's parts. A request is first counted, then checked against the hidden names, then looked up.
// State sits in function-local objects that are created on demand and never deleted, so it stays
// usable while other statics are destroyed at exit. The memory functions keep a record of live
// blocks, and counters combines the shared tallies with the look-up total.
struct VersionState {
  Version v;
  std::string status, string;
};

VersionState& version_state() {
  static auto* s = [] {
    auto* st = new VersionState;
    st->status = st->v.status;
    st->string = "Godot Engine v4.6.stable.zelk_test_host";
    return st;
  }();
  return *s;
}

void get_godot_version2(gde::GDExtensionGodotVersion2* r) {
  const VersionState& s = version_state();
  r->major = s.v.major;
  r->minor = s.v.minor;
  r->patch = s.v.patch;
  // One byte per part: 4.6.0 gives 0x040000 | 0x0600 | 0 = 0x040600. A minor or patch above 255
  // would spill into the next part.
  r->hex = (s.v.major << 16) | (s.v.minor << 8) | s.v.patch;
  // Lent, not copied: the next set_version replaces the text behind this pointer and behind
  // string.
  r->status = s.status.c_str();
  r->build = "zelk_test_host";
  r->hash = "";
  r->timestamp = 0;
  r->string = s.string.c_str();
}

// Blocks keep malloc's alignment: the prepadding is 16 bytes (the interface
// asks for at least 8).
constexpr std::size_t kPad = 16;

// Keyed by the pointer handed out, not by malloc's base; the value tells whether padding lies
// before it.
std::unordered_map<void*, bool>& blocks() {
  static auto* m = new std::unordered_map<void*, bool>;
  return *m;
}

void* mem_alloc2(std::size_t bytes, gde::GDExtensionBool pad_align) {
  auto* base = static_cast<unsigned char*>(std::malloc(bytes + (pad_align ? kPad : 0)));
  if (!base) return nullptr;
  // With padding, a request for 100 bytes allocates 116 and hands out base + 16.
  void* p = pad_align ? base + kPad : base;
  blocks().emplace(p, pad_align != 0);
  ++tally().blocks;
  return p;
}

void mem_free2(void* p, gde::GDExtensionBool pad_align) {
  if (!p) return;
  const auto it = blocks().find(p);
  // Catches foreign pointers and second frees before std::free sees them.
  if (it == blocks().end()) {
    error(fmt::format("mem_free2: {} is not a block from mem_alloc2", p));
    return;
  }
  // The wrong form would free an address 16 bytes off. The block stays recorded and counted, so a
  // later call with the right form still frees it.
  if (it->second != (pad_align != 0)) {
    error(fmt::format("mem_free2: {} was allocated {} prepadding", p,
                      it->second ? "with" : "without"));
    return;
  }
  blocks().erase(it);
  --tally().blocks;
  std::free(pad_align ? static_cast<unsigned char*>(p) - kPad : p);
}

void serve_memory(Table& t) {
  serve<gde::GDExtensionInterfaceGetGodotVersion2, &get_godot_version2>(t, "get_godot_version2");
  serve<gde::GDExtensionInterfaceMemAlloc2, &mem_alloc2>(t, "mem_alloc2");
  serve<gde::GDExtensionInterfaceMemFree2, &mem_free2>(t, "mem_free2");
}

struct Getter {
  std::unordered_map<std::string_view, FunctionPtr> served;
  // The transparent comparator here and in lookups allows a search by string_view without building
  // a string.
  std::set<std::string, std::less<>> hidden;
  std::map<std::string, int64_t, std::less<>> lookups;
  int64_t total = 0;
};

Getter& state() {
  static auto* g = [] {
    auto* st = new Getter;
    Table t;
    for (auto add :
         {serve_memory, serve_output, serve_texts, serve_variants, serve_conversions,
          serve_comparisons, serve_stringify, serve_containers, serve_packed, serve_builtin_calls,
          serve_objects, serve_classes, serve_engine_methods, serve_loader})
      add(t);
    // emplace keeps the first function if a name comes twice.
    for (auto& [name, fn] : t) st->served.emplace(name, fn);
    return st;
  }();
  return *g;
}

}  // namespace

Tally& tally() {
  static auto* t = new Tally;
  return *t;
}

}  // namespace host::detail

namespace host {

using namespace host::detail;

gde::GDExtensionInterfaceFunctionPtr getter(const char* name) {
  require_main_thread();
  Getter& g = state();
  // A null name is counted and looked up as the empty one.
  const std::string_view n = name ? std::string_view(name) : std::string_view();
  ++g.total;
  // Counted before the hidden and served checks, so refused names count too.
  auto it = g.lookups.find(n);
  if (it == g.lookups.end()) it = g.lookups.emplace(std::string(n), 0).first;
  ++it->second;
  if (g.hidden.contains(n)) return nullptr;
  const auto f = g.served.find(n);
  return f == g.served.end() ? nullptr : f->second;
}

void hide(std::vector<std::string> names) {
  require_main_thread();
  state().hidden = {std::make_move_iterator(names.begin()), std::make_move_iterator(names.end())};
}

void set_version(const Version& v) {
  require_main_thread();
  VersionState& s = version_state();
  s.v = v;
  s.status = v.status;
  // A zero patch is left out: 4.6.0 gives "v4.6.stable", while 4.5.2 gives "v4.5.2.rc1" with
  // status "rc1".
  s.string = v.patch
                 ? fmt::format("Godot Engine v{}.{}.{}.{}.zelk_test_host", v.major, v.minor,
                               v.patch, v.status)
                 : fmt::format("Godot Engine v{}.{}.{}.zelk_test_host", v.major, v.minor, v.status);
}

Counters counters() {
  require_main_thread();
  const Tally& t = tally();
  // Filled by position, so the order must follow the fields of Counters.
  return {t.objects, t.values, t.blocks, t.destroyed_referenced, state().total};
}

int64_t lookups(std::string_view name) {
  require_main_thread();
  const auto& m = state().lookups;
  // find, unlike operator[], adds no entry for a name never looked up.
  const auto it = m.find(name);
  return it == m.end() ? 0 : it->second;
}

}  // namespace host
