// The text form of values (variant_stringify) and the scripts' "print".
#include <fmt/format.h>

#include "tests/host/classes.hpp"
#include "tests/host/containers.hpp"
#include "tests/host/elements.hpp"
#include "tests/host/objects.hpp"
#include "tests/host/variant.hpp"

namespace host::detail {
namespace {

// Nesting limit for containers: depths 0 to 63 are written out and a container at depth 64 becomes
// "{...}" or "[...]". This also ends the recursion for an array or dictionary that contains
// itself.
constexpr int kMaxDepth = 64;

// Shortest text that reads back to the same value, with ".0" on whole numbers
// as the engine writes them.
template <typename F>
std::string real(F f) {
  std::string s = fmt::format("{}", f);
  // A whole number such as 3.0 formats as "3" and becomes "3.0". Text with a point, an exponent
  // ("1e+30"), "inf" or "nan" contains one of these characters and stays as it is.
  if (s.find_first_of(".ein") == std::string::npos) s += ".0";
  return s;
}

// Declared early because write and write_value call each other for nested values.
void write(std::string& out, const Variant& v, int depth, bool quoted);

template <typename T>
void write_value(std::string& out, const T& x, int depth, bool quoted) {
  // Must come before the integral test: uint8_t is integral too, so a bool would otherwise print
  // as 1 or 0.
  if constexpr (std::is_same_v<T, uint8_t>) {
    out += x ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += fmt::format("{}", x);
  } else if constexpr (std::is_floating_point_v<T>) {
    out += real(x);
  } else if constexpr (std::is_same_v<T, String> || std::is_same_v<T, StringName>) {
    std::string text;
    if constexpr (std::is_same_v<T, String>)
      text = x.utf8();
    else
      text = x.view();
    // Text is bare at the top level and quoted inside a container: a prints as a, but an array
    // holding it prints as ["a"].
    out += quoted ? "\"" + text + "\"" : text;
  } else if constexpr (std::is_same_v<T, Vector2>) {
    out += fmt::format("({}, {})", real(x.x), real(x.y));
  } else if constexpr (std::is_same_v<T, Vector2i>) {
    out += fmt::format("({}, {})", x.x, x.y);
  } else if constexpr (std::is_same_v<T, Rect2>) {
    out += fmt::format("[P: ({}, {}), S: ({}, {})]", real(x.x), real(x.y), real(x.w), real(x.h));
  } else if constexpr (std::is_same_v<T, Vector3>) {
    out += fmt::format("({}, {}, {})", real(x.x), real(x.y), real(x.z));
  } else if constexpr (std::is_same_v<T, Color>) {
    out += fmt::format("({}, {}, {}, {})", real(x.r), real(x.g), real(x.b), real(x.a));
  } else if constexpr (std::is_same_v<T, Rid>) {
    out += fmt::format("RID({})", x.id);
  } else if constexpr (std::is_same_v<T, ObjectRef>) {
    const Object* o = x.live();
    // live() is tested first; when it gives null, get() tells a reference whose object is gone
    // from one that is null.
    out += o         ? fmt::format("<{}#{}>", o->cls->name(), o->id)
           : x.get() ? "<Freed Object>"
                     : "<null>";
  } else if constexpr (std::is_same_v<T, Dictionary>) {
    if (depth >= kMaxDepth) {
      out += "{...}";
      return;
    }
    out += "{";
    // The first separator is a space and later ones are commas, giving { "a": 1, "b": 2 }, while
    // an empty dictionary closes at once as {}.
    const char* sep = " ";
    for (const auto& e : x.node().entries) {
      out += sep;
      write(out, e->first, depth + 1, true);
      out += ": ";
      write(out, e->second, depth + 1, true);
      sep = ", ";
    }
    out += x.node().entries.empty() ? "}" : " }";
  } else if constexpr (std::is_same_v<T, Array> || requires { typename T::Element; }) {
    if (depth >= kMaxDepth) {
      out += "[...]";
      return;
    }
    out += "[";
    // The return type is a reference in both branches; plain auto would copy the whole list.
    const auto& items = [&]() -> const auto& {
      if constexpr (std::is_same_v<T, Array>)
        return x.items();
      else
        return x.read();
    }
    ();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out += ", ";
      if constexpr (std::is_same_v<T, Array>)
        write(out, items[i], depth + 1, true);
      else
        write(out, element_to_variant(items[i]), depth + 1, true);  // bytes are numbers, not bools
    }
    out += "]";
  }
}

void write(std::string& out, const Variant& v, int depth, bool quoted) {
  // Turns the run-time type into a compile-time T, so that as<T>() matches what v holds; void
  // marks nil, which has no payload to read.
  dispatch(v.type(), [&](auto tag) {
    using T = typename decltype(tag)::type;
    if constexpr (std::is_void_v<T>)
      out += "<null>";
    else
      write_value(out, v.as<T>(), depth, quoted);
  });
}

void variant_stringify(const void* self, void* r_ret) {
  if (!r_ret) {
    error("variant_stringify: no String to write to");
    return;
  }
  // On an invalid Variant the result keeps its old value. Otherwise the text is assigned, not
  // constructed, so r_ret must already hold an initialized String.
  if (!valid_variant(self, "variant_stringify")) return;
  *static_cast<String*>(r_ret) = String(stringify(Variant::at(self)));
}

void print(void*, const void* const* args, int32_t argc) {
  std::string line;
  // Arguments are joined without a separator, so "a" and 1 print as a1; an invalid one is left out
  // and the rest still print.
  for (int32_t i = 0; i < argc; ++i)
    if (valid_variant(args[i], "print")) write(line, Variant::at(args[i]), 0, false);
  printed(std::move(line));
}

gde::GDExtensionPtrUtilityFunction variant_get_ptr_utility_function(const void* name,
                                                                    gde::GDExtensionInt hash) {
  constexpr gde::GDExtensionInt kPrintHash = 2648703342;
  // Both name and hash must match; any other request gets null.
  if (name_of(name) == "print" && hash == kPrintHash)
    return guarded<gde::GDExtensionPtrUtilityFunction, &print>();
  return nullptr;
}

}  // namespace

std::u32string stringify(const Variant& v) {
  std::string out;
  // The text is built as UTF-8 and decoded once at the end.
  write(out, v, 0, false);
  return decode_utf8(out);
}

void serve_stringify(Table& t) {
  serve<gde::GDExtensionInterfaceVariantStringify, &variant_stringify>(t, "variant_stringify");
  serve<gde::GDExtensionInterfaceVariantGetPtrUtilityFunction, &variant_get_ptr_utility_function>(
      t, "variant_get_ptr_utility_function");
}

}  // namespace host::detail
