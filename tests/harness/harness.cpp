/*
 * Lets tests act as a script does: it loads the library into the host, calls methods by name and
 * gives back results as the library's own value types. A loader or use_host has to run first,
 * because those value types talk to the host. Both kinds of call go through one runner, which owns
 * the raw result slot and translates the host's error. Class queries rebuild their views from the
 * host's tables on each use, so they reflect what is registered at that moment.
 */
#include "tests/harness/harness.hpp"

#include <fmt/format.h>

#include "engine/api.hpp"
#include "engine/thread.hpp"

namespace harness {
namespace {

namespace gde = engine::gde;

host::Path to_host(Path p) { return p == Path::Variant ? host::Path::Variant : host::Path::Pointer; }

// Runs a host call with the arguments' raw Variants; the result lands in a
// Variant of the library's types.
template <typename F, typename Known>
Outcome run(F&& f, const std::vector<engine::Variant>& args, Known&& method_known) {
  // These pointers refer into args, so that vector has to stay unchanged until the host call
  // returns.
  std::vector<const void*> raw;
  raw.reserve(args.size());
  for (const auto& a : args) raw.push_back(a.raw());
  // Raw room for one host Variant. The host constructs a nil there before it looks up the method,
  // so the slot can be taken below even when the call was refused.
  alignas(8) unsigned char result[24];
  const gde::GDExtensionCallError e = f(raw.data(), static_cast<int64_t>(raw.size()), result);
  Outcome out;
  host::Value owned = host::Value::take(result);
  out.value = engine::Variant::copy_of(owned.ptr());
  using C = engine::CallError::Code;
  switch (e.error) {
    case gde::GDEXTENSION_CALL_OK: out.error.code = C::Ok; break;
    case gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD:
      // A method that exists but answered "invalid method" failed inside.
      out.error.code = method_known() ? C::Failed : C::InvalidMethod;
      break;
    case gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT:
      out.error.code = C::InvalidArgument;
      // The index counts from zero: on the pointer path, a second argument that cannot be
      // converted gives 1.
      out.error.argument = e.argument;
      out.error.expected_type = static_cast<engine::VariantType>(e.expected);
      break;
    case gde::GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS:
      out.error.code = C::TooManyArguments;
      // Here expected is a count, not a type: three arguments to a two-argument method on the
      // pointer path give 2.
      out.error.expected = e.expected;
      break;
    case gde::GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS:
      out.error.code = C::TooFewArguments;
      out.error.expected = e.expected;
      break;
    case gde::GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL: out.error.code = C::InstanceIsNull; break;
    default: out.error.code = C::Failed; break;
  }
  return out;
}

// Climbs from the class through its bases and stops at the first one the host does not list.
bool method_known(std::string_view cls, std::string_view method) {
  for (std::optional<ClassView> c = class_view(cls); c; c = class_view(c->base))
    if (c->find(method)) return true;
  return false;
}

engine::ArgInfo arg_of(const host::Property& p) {
  engine::ArgInfo a;
  a.name = p.name;
  a.type = static_cast<engine::VariantType>(p.type);
  a.meta = static_cast<engine::ArgMeta>(p.metadata);
  a.class_name = p.class_name;
  // A nil type alone does not mean "any"; the usage flag has to be set too.
  a.any = p.type == gde::GDEXTENSION_VARIANT_TYPE_NIL && (p.usage & engine::kUsageNilIsVariant) != 0;
  return a;
}

}  // namespace

void use_host() {
  engine::bind_main_thread();
  // An API that is already bound is kept, so repeated calls are harmless.
  if (engine::api_loaded()) return;
  std::vector<std::string> missing;
  if (!engine::load_api(&host::getter, missing))
    for (const auto& m : missing) fmt::print(stderr, "the test host lacks {}\n", m);
}

bool load_linked(Entry entry) {
  // The static initializer runs once, so a refusal is remembered and a different entry passed
  // later is ignored.
  static const bool loaded = [entry] {
    engine::bind_main_thread();
    auto r = host::init_entry(entry);
    if (!r) {
      fmt::print(stderr, "the library refused to load: {}\n", r.error());
      return false;
    }
    host::startup();
    return true;
  }();
  return loaded;
}

std::expected<void, std::string> load_shared(const std::filesystem::path& path) {
  // The first outcome is kept, error included; a later call with another path gets that same
  // answer.
  static const std::expected<void, std::string> loaded = [&path]() -> std::expected<void, std::string> {
    engine::bind_main_thread();
    auto r = host::load_library(path);
    if (!r) return r;
    use_host();
    host::startup();
    return {};
  }();
  return loaded;
}

std::filesystem::path shared_library_path() {
#ifdef ZELK_NATIVE_PATH
  return ZELK_NATIVE_PATH;
#else
  return {};
#endif
}

engine::ObjectHandle create(std::string_view class_name) {
  void* o = host::construct(class_name);
  // The fresh object's one reference becomes the handle's.
  return engine::ObjectHandle(o);
}

Outcome call(const engine::ObjectHandle& object, std::string_view method, const std::vector<engine::Variant>& args,
             Path path) {
  // The handle is tested before its class is asked for; a null object comes back as
  // InstanceIsNull.
  return run(
      [&](const void* const* raw, int64_t n, void* result) {
        return host::call(object.get(), method, raw, n, result, to_host(path));
      },
      args, [&] { return object && method_known(host::class_of(object.get()), method); });
}

Outcome call_static(std::string_view class_name, std::string_view method, const std::vector<engine::Variant>& args,
                    Path path) {
  // Naming a method that exists but is not static gives InstanceIsNull, not InvalidMethod.
  return run(
      [&](const void* const* raw, int64_t n, void* result) {
        return host::call_static(class_name, method, raw, n, result, to_host(path));
      },
      args, [&] { return method_known(class_name, method); });
}

MethodView::MethodView(const host::Method& m)
    : name_(m.name),
      flags_(m.flags),
      has_result_(m.has_return_value),
      result_(m.has_return_value ? arg_of(m.result) : engine::ArgInfo{}),
      result_usage_(m.result.usage),
      defaults_(m.default_argument_count) {
  // Both vectors grow together, so usages_[i] belongs to args_[i].
  for (const host::Property& p : m.args) {
    args_.push_back(arg_of(p));
    usages_.push_back(p.usage);
  }
}

const MethodView* ClassView::find(std::string_view method) const {
  // The pointer leads into this view's own vector and dies with the view.
  for (const MethodView& m : methods)
    if (m.name() == method) return &m;
  return nullptr;
}

std::vector<ClassView> classes() {
  std::vector<ClassView> out;
  for (const host::Class& c : host::classes()) {
    ClassView v;
    v.name = c.name;
    v.base = c.parent;
    v.exposed = c.is_exposed;
    v.is_virtual = c.is_virtual;
    v.is_abstract = c.is_abstract;
    v.is_runtime = c.is_runtime;
    v.properties = c.properties;
    v.signals = c.signals;
    v.constants = c.constants;
    for (const host::Method& m : c.methods) v.methods.emplace_back(m);
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<ClassView> class_view(std::string_view name) {
  // The list is a temporary that lives as long as the loop, so the match can be moved out of it.
  for (ClassView& c : classes())
    if (c.name == name) return std::move(c);
  return std::nullopt;
}

bool class_exists(std::string_view name) { return class_view(name).has_value(); }

std::vector<std::string> class_names() {
  std::vector<std::string> out;
  for (const host::Class& c : host::classes()) out.push_back(c.name);
  return out;
}

std::optional<MethodView> find_method(std::string_view cls, std::string_view method) {
  // Starting at the class itself lets an override win over its base. The result is a copy because
  // the view it came from ends here.
  for (std::optional<ClassView> c = class_view(cls); c; c = class_view(c->base))
    if (const MethodView* m = c->find(method)) return *m;
  return std::nullopt;
}

engine::Variant neutral_argument(const engine::ArgInfo& arg) {
  // Tested first, because such a parameter also carries the nil type.
  if (arg.any) return engine::Variant();
  if (arg.type == engine::VariantType::Object) return engine::Variant(create(arg.class_name));
  return engine::Variant::default_of(arg.type);
}

std::vector<std::string> ErrorCapture::lines() const {
  std::vector<std::string> out;
  for (const host::Line& l : capture_.lines())
    if (l.kind == host::LineKind::Error) out.push_back(l.text);
  return out;
}

std::string ErrorCapture::text() const {
  std::string out;
  for (const std::string& l : lines()) {
    // The separator goes before each later line, so the text has no trailing newline.
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

std::vector<std::string> ErrorCapture::printed() const {
  std::vector<std::string> out;
  for (const host::Line& l : capture_.lines())
    if (l.kind == host::LineKind::Print) out.push_back(l.text);
  return out;
}

}  // namespace harness
