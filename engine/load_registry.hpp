// Registration records collected when the library is loaded, before the
// engine calls its entry: one class record and one method-list record per
// class, and any number of method blocks queued on a class by the source
// modules that add methods to it. Blocks may be queued before or after their
// class's record; the order of records has no visible effect. At the scene
// level the binding layer registers every class, each followed by its blocks.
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
    ClassDB::add_method(make_method_bind<T>(name, fn, arg_names...));
  }
};

class LoadRegistry {
 public:
  // The library's own registry (the static records feed this one).
  static LoadRegistry& global();

  void add_class(std::string name, std::string base, std::function<bool()> register_class);
  void add_block(std::string class_name, std::function<void()> block);

  // Registers every class with the engine's class registry, each followed by
  // its blocks in queue order. Classes are registered base first when one of
  // them derives from another of them.
  void register_all();
  // Unregisters the classes that register_all registered.
  void unregister_all();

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
  std::map<std::string, std::vector<std::function<void()>>, std::less<>> blocks_;
  std::vector<std::string> registered_;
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
    });
  }
};

}  // namespace engine
