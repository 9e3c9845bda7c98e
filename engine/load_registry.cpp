/*
 * Collects class records and method blocks, then registers them with ClassDB in one all-or-nothing
 * step. register_all takes the lock and lets register_each do the work, which notes its position
 * in a Step and each finished class in registered_. On failure that list drives the rollback, and
 * the Step supplies the message. unregister_all uses the same list for a normal shutdown.
 */
#include "engine/load_registry.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "engine/errors.hpp"

namespace engine {

LoadRegistry& LoadRegistry::global() {
  // Built on first use, so static records in other source files can add themselves whatever order
  // their constructors run in.
  static LoadRegistry r;
  return r;
}

void LoadRegistry::add_class(std::string name, std::string base,
                             std::function<bool()> register_class) {
  std::lock_guard lock(mutex_);
  classes_.push_back({std::move(name), std::move(base), std::move(register_class)});
}

void LoadRegistry::add_block(std::string class_name, std::function<bool()> block) {
  std::lock_guard lock(mutex_);
  blocks_[std::move(class_name)].push_back(std::move(block));
}

// Expects the caller to hold mutex_: `pending` and `step` keep pointers into classes_, which an
// added record could move. It leaves partial work in registered_ for the caller to undo.
bool LoadRegistry::register_each(Step& step) {
  // Room for every class up front: noting one registered cannot fail.
  registered_.reserve(registered_.size() + classes_.size());
  auto is_ours = [&](const std::string& name) {
    return std::any_of(classes_.begin(), classes_.end(), [&](const ClassEntry& c) { return c.name == name; });
  };
  auto is_registered = [&](const std::string& name) {
    return std::any_of(registered_.begin(), registered_.end(), [&](std::size_t i) { return classes_[i].name == name; });
  };
  // Checked before the first class is registered, so a block for an unknown class fails with
  // nothing to roll back.
  for (const auto& [name, blocks] : blocks_)
    if (!is_ours(name)) {
      print_error(fmt::format("{} method blocks queued for unknown class {}", blocks.size(), name));
      return false;
    }
  // A class whose base is another of these records waits until its base is
  // in; every pass registers at least one class or stops.
  std::vector<const ClassEntry*> pending;
  for (const auto& c : classes_) pending.push_back(&c);
  while (!pending.empty()) {
    std::vector<const ClassEntry*> later;
    for (const ClassEntry* c : pending) {
      // Only a base among these records is waited for; any other is left to register_class. With C
      // deriving from B, B from A, and records in the order C, B, A, the first pass registers A,
      // the second B and the third C. In the order A, B, C one pass is enough.
      if (is_ours(c->base) && !is_registered(c->base)) {
        later.push_back(c);
        continue;
      }
      // Set before the call, so that a throw still leaves the class and the stage for the report.
      step = {c, "class record"};
      if (!c->register_class()) return false;  // the reason already printed
      // Noted before the blocks run, so a class whose block fails is unregistered with the others.
      registered_.push_back(static_cast<std::size_t>(c - classes_.data()));
      step.what = "method blocks";
      if (auto it = blocks_.find(c->name); it != blocks_.end())
        for (const auto& block : it->second)
          if (!block()) return false;
    }
    // Nothing was registered in this pass, so another would end the same way. This happens when
    // two classes name each other as base, or one names itself.
    if (later.size() == pending.size()) {
      step = {later.front(), "base"};
      print_error(fmt::format("class {} waits for a base {} that never registers", later.front()->name,
                              later.front()->base));
      return false;
    }
    pending = std::move(later);
  }
  return true;
}

void LoadRegistry::unregister_registered() noexcept {
  // Newest first, so a derived class goes before its base. Each class has its own try, so one
  // failure does not keep the rest registered.
  for (auto it = registered_.rbegin(); it != registered_.rend(); ++it) {
    try {
      ClassDB::unregister_class(classes_[*it].name);
    } catch (...) {
      print_error("a class could not be unregistered");
    }
  }
  registered_.clear();
}

bool LoadRegistry::register_all() noexcept {
  Step step;
  // The exception's text, kept past its catch block.
  char fault_text[256];
  const char* fault = nullptr;
  bool ok = false;
  try {
    std::lock_guard lock(mutex_);
    try {
      ok = register_each(step);
    } catch (const std::exception& e) {
      // The text belongs to the exception, which is gone after the handler; the copy is cut at 255
      // characters.
      std::snprintf(fault_text, sizeof fault_text, "%s", e.what());
      fault = fault_text;
    } catch (...) {
      fault = "an exception";
    }
    if (ok) return true;
    unregister_registered();
  } catch (...) {
    // unregister_registered cannot throw, so only taking the lock leads here, with `step` still
    // empty.
    fault = "the registry's lock";
  }
  // Nothing on this path allocates.
  const char* open = fault ? " (" : "";
  const char* close = fault ? ")" : "";
  if (!fault) fault = "";
  char text[768];
  // No entry means the failure came before any class was tried. Otherwise a record that throws
  // "bad" reads "failed at its class record (bad)", and a plain refusal has no brackets.
  if (step.entry)
    std::snprintf(text, sizeof text, "registering class %s failed at its %s%s%s%s; no class is registered",
                  step.entry->name.c_str(), step.what, open, fault, close);
  else
    std::snprintf(text, sizeof text, "registering the classes failed%s%s%s; no class is registered", open, fault,
                  close);
  print_error(text);
  return false;
}

void LoadRegistry::unregister_all() noexcept {
  try {
    std::lock_guard lock(mutex_);
    unregister_registered();
  } catch (...) {
    print_error("the classes could not be unregistered");
  }
}

std::size_t LoadRegistry::class_records() const {
  std::lock_guard lock(mutex_);
  return classes_.size();
}

std::size_t LoadRegistry::method_list_records() const { return class_records(); }

std::size_t LoadRegistry::method_blocks() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // Counts the blocks themselves, not the classes they are queued on: two on one class and one on
  // another give 3.
  for (const auto& [name, blocks] : blocks_) n += blocks.size();
  return n;
}

}  // namespace engine
