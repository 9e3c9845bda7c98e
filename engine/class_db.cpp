#include "engine/class_db.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "engine/errors.hpp"

namespace engine {
namespace {

struct Registry {
  std::map<std::string, std::unique_ptr<ClassInfo>, std::less<>> classes;
  std::vector<std::string> order;

  Registry() {
    for (const char* builtin : {"Object", "RefCounted"}) {
      auto info = std::make_unique<ClassInfo>();
      info->name = builtin;
      info->base = std::string_view(builtin) == "Object" ? "" : "Object";
      classes.emplace(builtin, std::move(info));
    }
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

ClassInfo* find(std::string_view name) {
  auto& r = registry();
  auto it = r.classes.find(name);
  return it == r.classes.end() ? nullptr : it->second.get();
}

}  // namespace

bool ClassDB::register_class(std::string name, std::string base,
                             std::function<Ref<Object>()> create) {
  require_main_thread();
  if (find(name)) {
    print_error(fmt::format("class {} is already registered", name));
    return false;
  }
  if (!find(base)) {
    print_error(fmt::format("class {} has an unknown base {}", name, base));
    return false;
  }
  auto info = std::make_unique<ClassInfo>();
  info->name = name;
  info->base = std::move(base);
  info->create = create;
  info->recreate = std::move(create);
  auto& r = registry();
  r.order.push_back(name);
  r.classes.emplace(std::move(name), std::move(info));
  return true;
}

bool ClassDB::unregister_class(std::string_view name) {
  require_main_thread();
  auto& r = registry();
  auto pos = std::find(r.order.begin(), r.order.end(), name);
  if (pos == r.order.end()) return false;  // unknown or built-in
  r.order.erase(pos);
  r.classes.erase(r.classes.find(name));
  return true;
}

bool ClassDB::add_method(std::unique_ptr<MethodBind> method) {
  require_main_thread();
  ClassInfo* info = find(method->class_name());
  if (!info || !info->create) {
    print_error(fmt::format("method {} added to unregistered class {}", method->name(),
                            method->class_name()));
    return false;
  }
  if (info->by_name.contains(method->name())) {
    print_error(fmt::format("method {}.{} is already registered", info->name, method->name()));
    return false;
  }
  info->by_name.emplace(method->name(), method.get());
  info->methods.push_back(std::move(method));
  return true;
}

bool ClassDB::class_exists(std::string_view name) {
  require_main_thread();
  return find(name) != nullptr;
}

std::vector<std::string> ClassDB::class_list() {
  require_main_thread();
  return registry().order;
}

const ClassInfo* ClassDB::get_class(std::string_view name) {
  require_main_thread();
  return find(name);
}

const MethodBind* ClassDB::find_method(std::string_view cls, std::string_view method) {
  require_main_thread();
  for (ClassInfo* info = find(cls); info; info = find(info->base)) {
    auto it = info->by_name.find(std::string(method));
    if (it != info->by_name.end()) return it->second;
  }
  return nullptr;
}

bool ClassDB::is_parent_class(std::string_view cls, std::string_view base) {
  require_main_thread();
  for (ClassInfo* info = find(cls); info; info = find(info->base))
    if (info->name == base) return true;
  return false;
}

Ref<Object> ClassDB::instantiate(std::string_view name) {
  require_main_thread();
  ClassInfo* info = find(name);
  if (!info || !info->create) return Ref<Object>();
  return info->create();
}

}  // namespace engine
