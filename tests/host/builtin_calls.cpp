// variant_call: the methods of Dictionary, Array and the packed arrays that
// the library calls by name. Calls change the value held by the Variant
// itself (a shared packed buffer is detached before a write).
#include <fmt/format.h>

#include <new>

#include "tests/host/containers.hpp"
#include "tests/host/elements.hpp"
#include "tests/host/variant.hpp"

namespace host::detail {
namespace {

using CallError = gde::GDExtensionCallError;

// Largest size a resize accepts (the engine answers ERR_OUT_OF_MEMORY beyond
// what it can hold; the host keeps well below what a test machine holds).
constexpr int64_t kMaxElements = int64_t{1} << 28;
constexpr int64_t kErrInvalidParameter = 31;

struct Call {
  std::string_view method;
  const Variant* const* args;
  int64_t argc;
  Variant& out;
  CallError& e;

  // The method takes n arguments.
  bool arity(int64_t n) {
    if (argc == n) return true;
    e = {argc < n ? gde::GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS
                  : gde::GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS,
         0, static_cast<int32_t>(n)};
    return false;
  }
  bool is(std::string_view name, int64_t n) { return method == name && arity(n); }
  void invalid_argument(int32_t i, Type expected) {
    e = {gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT, i, expected};
  }
  // The size argument of a resize to elements of `element_bytes` bytes,
  // checked; false when the call is over. A size the host cannot allocate
  // (host::limit_memory) is answered as the engine answers it: the error,
  // and the container kept as it was.
  bool size_argument(std::string_view type, uint64_t element_bytes, int64_t& n) {
    Variant c;
    if (!convert(*args[0], kInt, c)) {
      invalid_argument(0, kInt);
      return false;
    }
    n = c.as<int64_t>();
    if (n < 0 || n > kMaxElements) {
      error(fmt::format("{}.resize: size {} out of range 0..{}", type, n, kMaxElements));
      out = Variant(n < 0 ? kErrInvalidParameter : kErrOutOfMemory);
      return false;
    }
    if (!can_allocate(static_cast<uint64_t>(n), element_bytes)) {
      out_of_memory(type, n);
      return false;
    }
    return true;
  }
  // A resize the machine itself could not give memory for (under a limit
  // on the process's address space, say): answered as the engine answers
  // one, the container kept as it was (a vector's failed growth changes
  // nothing).
  void out_of_memory(std::string_view type, int64_t n) {
    out = Variant(kErrOutOfMemory);
    try {
      error(fmt::format("{}.resize: out of memory for {} elements", type, n));
    } catch (const std::bad_alloc&) {
      // Not even the line: the answer says it.
    }
  }
};

void call_dictionary(Dictionary& d, Call& c) {
  auto& node = d.node();
  if (c.is("size", 0)) {
    c.out = Variant(static_cast<int64_t>(node.entries.size()));
  } else if (c.is("has", 1)) {
    c.out = Variant::of_bool(node.find(*c.args[0]) != nullptr);
  } else if (c.is("erase", 1)) {
    c.out = Variant::of_bool(node.erase(*c.args[0]));
  } else if (c.is("keys", 0) || c.is("values", 0)) {
    Array a;
    for (const auto& e : node.entries)
      a.items().push_back(c.method == "keys" ? e->first : e->second);
    c.out = Variant(std::move(a));
  } else if (c.is("clear", 0)) {
    node.clear();
  } else if (c.is("duplicate", 0)) {
    c.out = Variant(duplicate(d));
  } else if (c.e.error == gde::GDEXTENSION_CALL_OK) {
    c.e.error = gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD;
  }
}

void call_array(Array& a, Call& c) {
  auto& items = a.items();
  int64_t n = 0;
  if (c.is("size", 0)) {
    c.out = Variant(static_cast<int64_t>(items.size()));
  } else if (c.is("resize", 1)) {
    if (!c.size_argument("Array", sizeof(Variant), n)) return;
    try {
      items.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
      return c.out_of_memory("Array", n);
    }
    c.out = Variant(int64_t{0});
  } else if (c.is("push_back", 1) || c.is("append", 1)) {
    Variant v = *c.args[0];  // the argument may live in this very array
    items.push_back(std::move(v));
  } else if (c.is("clear", 0)) {
    auto gone = std::move(items);
    items.clear();
  } else if (c.is("duplicate", 0)) {
    c.out = Variant(duplicate(a));
  } else if (c.e.error == gde::GDEXTENSION_CALL_OK) {
    c.e.error = gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD;
  }
}

template <typename T>
void call_packed(Packed<T>& p, Call& c) {
  int64_t n = 0;
  if (c.is("size", 0)) {
    c.out = Variant(static_cast<int64_t>(p.size()));
  } else if (c.is("resize", 1)) {
    if (!c.size_argument(type_name(type_of<Packed<T>>), sizeof(T), n)) return;
    try {
      p.write().resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
      return c.out_of_memory(type_name(type_of<Packed<T>>), n);
    }
    c.out = Variant(int64_t{0});
  } else if (c.is("push_back", 1)) {
    T e{};
    if (!element_from_variant(*c.args[0], e)) {
      c.invalid_argument(0, element_variant_type<T>);
      return;
    }
    p.write().push_back(std::move(e));
    c.out = Variant::of_bool(true);
  } else if (c.e.error == gde::GDEXTENSION_CALL_OK) {
    c.e.error = gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD;
  }
}

void variant_call(void* self, const void* method, const void* const* args, gde::GDExtensionInt argc,
                  void* r_return, CallError* r_error) {
  constexpr const char* kWhere = "variant_call";
  Variant& out = *new (r_return) Variant();
  CallError e{gde::GDEXTENSION_CALL_OK, 0, 0};
  bool valid = valid_variant(self, kWhere) && argc >= 0 && (argc == 0 || args);
  for (int64_t i = 0; valid && i < argc; ++i) valid = valid_variant(args[i], kWhere);
  if (!valid) {
    e.error = gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD;
  } else {
    Call c{name_of(method), reinterpret_cast<const Variant* const*>(args), argc, out, e};
    Variant& v = Variant::at(self);
    dispatch(v.type(), [&](auto tag) {
      using T = typename decltype(tag)::type;
      if constexpr (std::is_same_v<T, Dictionary>)
        call_dictionary(v.as<T>(), c);
      else if constexpr (std::is_same_v<T, Array>)
        call_array(v.as<T>(), c);
      else if constexpr (requires { typename T::Element; })
        call_packed(v.as<T>(), c);
      else
        e.error = gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD;
    });
  }
  if (e.error != gde::GDEXTENSION_CALL_OK) out = Variant();
  if (r_error) *r_error = e;
}

}  // namespace

void serve_builtin_calls(Table& t) {
  serve<gde::GDExtensionInterfaceVariantCall, &variant_call>(t, "variant_call");
}

}  // namespace host::detail
