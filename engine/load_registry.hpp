// Registration records collected when the library is loaded, before the
// engine calls its entry: one class record and one method-list record per
// class, and any number of method blocks queued on a class by the source
// modules that add methods to it. Blocks may be queued before or after their
// class's record; the order of records has no visible effect. At the scene
// level the binding layer registers every class, each followed by its blocks,
// all or nothing: when a class or one of its methods cannot be registered,
// the classes registered so far are unregistered again and the library
// stays loaded with no class, rather than with some classes half there.
//
// A module adds a block with one declaration at namespace scope:
//
//   const engine::MethodBlock<ZelkApp> kBlock([](engine::ClassBinder<ZelkApp>& c) {
//     c.bind("settlement_name", &ZelkApp::settlement_name, "seed", "n");
//   });
//
// and the class's own module declares it once:
//
//   const engine::ClassRecord<ZelkApp> kClass;
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/class_db.hpp"
#include "engine/method_bind.hpp"

namespace engine {

template <typename T>
class ClassBinder {
 public:
  // Registers `fn` under `name` with one argument name per parameter.
  template <typename Fn, typename... Names>
  void bind(std::string_view name, Fn fn, Names... arg_names) {
    if (!ClassDB::add_method(make_method_bind<T>(name, fn, arg_names...))) ok_ = false;
  }
  // False once a method was refused (the reason already printed).
  bool ok() const { return ok_; }

 private:
  bool ok_ = true;
};

class LoadRegistry {
 public:
  // The library's own registry (the static records feed this one).
  static LoadRegistry& global();

  // `register_class` and `block` answer false when something was refused
  // (having printed why); either may also throw.
  void add_class(std::string name, std::string base, std::function<bool()> register_class);
  void add_block(std::string class_name, std::function<bool()> block);

  // Registers every class with the engine's class registry, each followed by
  // its blocks in queue order. Classes are registered base first when one of
  // them derives from another of them. All or nothing: false, with what
  // failed printed and every class unregistered again, when a class or a
  // block was refused or threw, or a class or block could not be placed.
  // Never throws.
  bool register_all() noexcept;
  // Unregisters the classes that register_all registered.
  void unregister_all() noexcept;

  std::size_t class_records() const;
  std::size_t method_list_records() const;
  std::size_t method_blocks() const;

 private:
  struct ClassEntry {
    std::string name, base;
    std::function<bool()> register_class;
  };
  mutable std::mutex mutex_;
  std::vector<ClassEntry> classes_;
  std::map<std::string, std::vector<std::function<bool()>>, std::less<>> blocks_;
  // Indices into classes_ (records are only ever added), so that a record
  // added later moves none of them.
  std::vector<std::size_t> registered_;

  // Where register_all stands, for its report: the class and what of it.
  struct Step {
    const ClassEntry* entry = nullptr;
    const char* what = "";
  };
  // The body of register_all; throws what a record throws.
  bool register_each(Step& step);
  void unregister_registered() noexcept;
};

// Static registration objects.
template <EngineObject T>
struct ClassRecord {
  explicit ClassRecord(LoadRegistry& r = LoadRegistry::global()) {
    r.add_class(std::string(T::kClassName), std::string(T::Base::kClassName),
                [] { return ClassDB::register_class<T>(); });
  }
};

template <EngineObject T>
struct MethodBlock {
  using Fill = void (*)(ClassBinder<T>&);
  explicit MethodBlock(Fill fill, LoadRegistry& r = LoadRegistry::global()) {
    r.add_block(std::string(T::kClassName), [fill] {
      ClassBinder<T> binder;
      fill(binder);
      return binder.ok();
    });
  }
};

}  // namespace engine
