#include "library.hpp"

#include "engine/class_db.hpp"
#include "extension/extension.hpp"

namespace extension_test {

void load_library() { engine::harness::load_library(&extension::library_init); }

engine::Variant invoke(const engine::Ref<engine::Object>& object, std::string_view method,
                     const std::vector<engine::Variant>& args, engine::harness::Path path) {
  const auto r = engine::harness::call(object, method, args, path);
  EXPECT_TRUE(r.ok()) << method << ": " << engine::call_error_name(r.error.code);
  return r.value;
}

std::vector<std::string> keys(const engine::Dictionary& d) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < d.size(); ++i) out.push_back(as<engine::String>(d.key_at(i)).utf8());
  return out;
}

const engine::Variant& at(const engine::Dictionary& d, std::string_view key) {
  for (std::size_t i = 0; i < d.size(); ++i) {
    const engine::String* k = d.key_at(i).get_if<engine::String>();
    if (k && k->utf8() == key) return d.value_at(i);
  }
  static const engine::Variant nil;
  ADD_FAILURE() << "no key " << key;
  return nil;
}

void expect_methods(std::string_view class_name, const std::vector<MethodRow>& rows, Order order,
                    engine::ArgMeta float_meta) {
  using T = engine::VariantType;
  load_library();
  const auto* info = engine::ClassDB::get_class(class_name);
  ASSERT_TRUE(info) << class_name;
  EXPECT_EQ(info->base, "RefCounted");
  ASSERT_EQ(info->methods.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MethodRow& w = rows[i];
    SCOPED_TRACE(w.name);
    const engine::MethodBind* found = nullptr;
    if (order == Order::Registration) {
      found = info->methods[i].get();
    } else {
      const auto it = info->by_name.find(w.name);
      ASSERT_NE(it, info->by_name.end());
      found = it->second;
    }
    const engine::MethodBind& m = *found;
    EXPECT_EQ(m.name(), w.name);
    EXPECT_EQ(m.flags(), w.flags);
    EXPECT_EQ(m.result().type, w.result);
    ASSERT_EQ(m.args().size(), w.args.size());
    for (std::size_t k = 0; k < w.args.size(); ++k) {
      const engine::ArgInfo& a = m.args()[k];
      EXPECT_EQ(a.name, w.args[k].first);
      EXPECT_EQ(a.type, w.args[k].second);
      const engine::ArgMeta meta = a.type == T::Float ? float_meta
                                   : a.type == T::Int ? engine::ArgMeta::IntIsInt64
                                                      : engine::ArgMeta::None;
      EXPECT_EQ(a.meta, meta);
      // Object arguments name their class: the world for most methods, the
      // network object for the few that read it (checked by their tests).
      if (a.type == T::Object) {
        EXPECT_TRUE(a.class_name == "ZelkWorld" || a.class_name == "ZelkNet") << a.class_name;
      } else {
        EXPECT_EQ(a.class_name, "");
      }
    }
  }
}

}  // namespace extension_test
