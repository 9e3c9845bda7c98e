#include "engine/load_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/errors.hpp"

namespace engine {

LoadRegistry& LoadRegistry::global() {
  static LoadRegistry r;
  return r;
}

void LoadRegistry::add_class(std::string name, std::string base,
                             std::function<bool()> register_class) {
  std::lock_guard lock(mutex_);
  classes_.push_back({std::move(name), std::move(base), std::move(register_class)});
}

void LoadRegistry::add_block(std::string class_name, std::function<void()> block) {
  std::lock_guard lock(mutex_);
  blocks_[std::move(class_name)].push_back(std::move(block));
}

void LoadRegistry::register_all() {
  std::lock_guard lock(mutex_);
  // A class whose base is another of these records waits until its base is
  // in; every pass registers at least one class or stops.
  auto is_ours = [&](const std::string& name) {
    for (const auto& c : classes_)
      if (c.name == name) return true;
    return false;
  };
  auto is_registered = [&](const std::string& name) {
    return std::find(registered_.begin(), registered_.end(), name) != registered_.end();
  };
  std::vector<const ClassEntry*> pending;
  for (const auto& c : classes_) pending.push_back(&c);
  while (!pending.empty()) {
    std::vector<const ClassEntry*> later;
    for (const ClassEntry* c : pending) {
      if (is_ours(c->base) && !is_registered(c->base)) {
        later.push_back(c);
        continue;
      }
      if (!c->register_class()) continue;  // error already printed
      registered_.push_back(c->name);
      if (auto it = blocks_.find(c->name); it != blocks_.end())
        for (const auto& block : it->second) block();
    }
    if (later.size() == pending.size()) {
      for (const ClassEntry* c : later)
        print_error(fmt::format("class {} waits for a base {} that never registers", c->name, c->base));
      break;
    }
    pending = std::move(later);
  }
  for (const auto& [name, blocks] : blocks_)
    if (!is_registered(name))
      print_error(fmt::format("{} method blocks queued for unknown class {}", blocks.size(), name));
}

void LoadRegistry::unregister_all() {
  std::lock_guard lock(mutex_);
  for (auto it = registered_.rbegin(); it != registered_.rend(); ++it)
    ClassDB::unregister_class(*it);
  registered_.clear();
}

std::size_t LoadRegistry::class_records() const {
  std::lock_guard lock(mutex_);
  return classes_.size();
}

std::size_t LoadRegistry::method_list_records() const { return class_records(); }

std::size_t LoadRegistry::method_blocks() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [name, blocks] : blocks_) n += blocks.size();
  return n;
}

}  // namespace engine
