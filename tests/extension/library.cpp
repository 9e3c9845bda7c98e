/*
 * Drives the linked extension library through the test harness and turns what comes back into
 * gtest failures. Method calls go from invoke through call to the harness, which gets the object's
 * handle, the method name and the path to use. The Dictionary readers and the method table check
 * record failures in the running test instead of returning errors, so callers get a usable value
 * even after a mismatch.
 */
#include "library.hpp"

#include "tests/harness/linked.hpp"

namespace extension_test {

engine::gde::GDExtensionBool entry(engine::GetProcAddress getter, engine::LibraryHandle library,
                                   engine::InitRecord* record) {
  return harness::library_entry(getter, library, record);
}

// ASSERT_TRUE returns from this function only, so after a failed load the caller still runs on.
void load_library() { ASSERT_TRUE(harness::load_library()); }

harness::Outcome call(const engine::Ref<engine::Object>& object, std::string_view method,
                      const std::vector<engine::Variant>& args, harness::Path path) {
  return harness::call(harness::handle(object), method, args, path);
}

engine::Variant invoke(const engine::Ref<engine::Object>& object, std::string_view method,
                       const std::vector<engine::Variant>& args, harness::Path path) {
  harness::Outcome r = call(object, method, args, path);
  // Not fatal: after a call error the outcome's value is still returned. Tests that expect an
  // error use call instead.
  EXPECT_TRUE(r.ok()) << method << ": " << engine::call_error_name(r.error.code);
  return std::move(r.value);
}

std::vector<std::string> keys(const engine::Dictionary& d) {
  std::vector<std::string> out;
  const engine::Array k = d.keys();
  const std::size_t n = k.size();
  // A key that is not a String records a failure but still adds an entry, so out[i] stays the text
  // of key i.
  for (std::size_t i = 0; i < n; ++i) out.push_back(as<engine::String>(k[i]).utf8());
  return out;
}

const engine::Variant& at(const engine::Dictionary& d, std::string_view key) {
  const engine::Variant* v = d.find(engine::Variant(engine::String(key)));
  if (!v) {
    // The result is a reference, so the fallback must outlive this call; it is allocated once and
    // never deleted.
    static const engine::Variant* nil = new engine::Variant();
    ADD_FAILURE() << "no key " << key;
    return *nil;
  }
  return *v;
}

void expect_methods(std::string_view class_name, const std::vector<MethodRow>& rows, Order order,
                    engine::ArgMeta float_meta) {
  using T = engine::VariantType;
  load_library();
  const std::optional<harness::ClassView> info = harness::class_view(class_name);
  ASSERT_TRUE(info) << class_name;
  EXPECT_EQ(info->base, "RefCounted");
  ASSERT_EQ(info->methods.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MethodRow& w = rows[i];
    SCOPED_TRACE(w.name);
    // Indexing by i is in range because the sizes were asserted equal above. By name, that equal
    // count also means distinct rows leave no method unlisted.
    const harness::MethodView* found = order == Order::Registration ? &info->methods[i] : info->find(w.name);
    ASSERT_NE(found, nullptr);
    const harness::MethodView& m = *found;
    EXPECT_EQ(m.name(), w.name);
    EXPECT_EQ(m.flags(), w.flags);
    EXPECT_EQ(m.result().type, w.result);
    ASSERT_EQ(m.args().size(), w.args.size());
    for (std::size_t k = 0; k < w.args.size(); ++k) {
      const engine::ArgInfo& a = m.args()[k];
      EXPECT_EQ(a.name, w.args[k].first);
      EXPECT_EQ(a.type, w.args[k].second);
      // A String or Object parameter, for example, must carry None.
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
