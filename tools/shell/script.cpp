/*
 * Turns the text of a script into engine calls and their results back into JSON lines. The text
 * goes from read_script through parse_script to run_script, which hands each step to run_step;
 * there from_json and typed_from build the arguments, the harness makes the call and to_json
 * writes the answer. The map of named objects is the one state that steps share: it lives for one
 * run_script, so a name has to be stored by an earlier step before a later one can use it. A
 * refused argument travels as a thrown Error and ends as the text of a failed step, while reading,
 * parsing and listing answer with std::expected. list_classes stands beside this path and needs
 * the library loaded, as run_script does.
 */
#include "tools/shell/script.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "common/shown.hpp"
#include "engine/errors.hpp"
#include "tests/harness/harness.hpp"
#include "tests/host/host.hpp"
#include "json/value.hpp"

namespace shell {
namespace {

using engine::Variant;
using engine::VariantType;
using Objects = std::map<std::string, engine::ObjectHandle, std::less<>>;

// Values nested deeper than this are refused (input) or cut (output).
constexpr int kMaxDepth = 64;

// The shape of a result. Objects are the exception: to_json gives them "class" in place of
// "value".
json::Value typed(std::string_view type, json::Value value) {
  json::Object o;
  o["type"] = json::Value(type);
  o["value"] = std::move(value);
  return json::Value(std::move(o));
}

// JSON has no literal for NaN or the infinities, so they go out as the same three texts that
// as_float reads back.
json::Value number(double d) {
  if (std::isnan(d)) return json::Value("NaN");
  if (std::isinf(d)) return json::Value(d > 0 ? "Infinity" : "-Infinity");
  return json::Value(d);
}

// Each component goes through number on its own, so a vector with one NaN in it is written as
// [1,"NaN",3] and the others stay numbers.
json::Value floats(std::initializer_list<double> v) {
  json::Array a;
  for (double d : v) a.push_back(number(d));
  return json::Value(std::move(a));
}

json::Value to_json(const Variant& v, int depth);

// Keeps the order of the elements and gives [] for an empty array. The elements hold no further
// containers, so no depth is passed on.
template <typename T, typename F>
json::Value packed(const engine::PackedArray<T>& p, F each) {
  json::Array a;
  for (const T& e : p) a.push_back(each(e));
  return json::Value(std::move(a));
}

// Recurses through arrays and dictionaries, adding one to the depth for each level; run_step
// starts it at 0.
json::Value to_json(const Variant& v, int depth) {
  const std::string_view name = engine::type_name(v.type());
  // A value at depth 64 is still written; one at 65 keeps its type name but has "..." for a value.
  // This also ends the recursion for a container that holds itself.
  if (depth > kMaxDepth) return typed(name, json::Value("..."));
  switch (v.type()) {
    case VariantType::Nil: return typed(name, json::Value());
    case VariantType::Bool: return typed(name, json::Value(*v.get_if<bool>()));
    case VariantType::Int: return typed(name, json::Value(*v.get_if<int64_t>()));
    case VariantType::Float: return typed(name, number(*v.get_if<double>()));
    case VariantType::String: return typed(name, json::Value(v.get_if<engine::String>()->utf8()));
    case VariantType::StringName:
      return typed(name, json::Value(v.get_if<engine::StringName>()->utf8()));
    case VariantType::Vector2: {
      auto x = *v.get_if<engine::Vector2>();
      return typed(name, floats({x.x, x.y}));
    }
    case VariantType::Vector2i: {
      auto x = *v.get_if<engine::Vector2i>();
      return typed(name, json::Value(json::Array{json::Value(x.x), json::Value(x.y)}));
    }
    case VariantType::Vector3: {
      auto x = *v.get_if<engine::Vector3>();
      return typed(name, floats({x.x, x.y, x.z}));
    }
    case VariantType::Rect2: {
      auto x = *v.get_if<engine::Rect2>();
      return typed(name, floats({x.position.x, x.position.y, x.size.x, x.size.y}));
    }
    case VariantType::Color: {
      auto x = *v.get_if<engine::Color>();
      return typed(name, floats({x.r, x.g, x.b, x.a}));
    }
    // The id is for reading only: typed_from has no case for this type, so it cannot be passed
    // back as an argument.
    case VariantType::RID: return typed(name, json::Value(v.get_if<engine::RID>()->id));
    case VariantType::Object: {
      json::Object o;
      o["type"] = json::Value("Object");
      const engine::gde::GDExtensionObjectPtr r = v.object();
      // A null object has a null "class"; class_of is asked only about a real pointer. Nothing
      // here identifies the object to a later step, which can reach it only by a name kept with
      // "as".
      o["class"] = r ? json::Value(host::class_of(r)) : json::Value();
      return json::Value(std::move(o));
    }
    case VariantType::Dictionary: {
      const auto& d = *v.get_if<engine::Dictionary>();
      // Written as a list of [key, value] pairs, because a key may be of a type other than text
      // and a JSON object has only text keys. The key 1 with the value true becomes one pair of
      // two typed values. The input side differs: there a dictionary is a plain JSON object.
      const engine::Array keys = d.keys();
      const std::size_t n = keys.size();
      json::Array a;
      for (std::size_t i = 0; i < n; ++i)
        a.push_back(json::Value(json::Array{to_json(keys[i], depth + 1), to_json(d.get(keys[i]), depth + 1)}));
      return typed(name, json::Value(std::move(a)));
    }
    case VariantType::Array: {
      const auto& arr = *v.get_if<engine::Array>();
      json::Array a;
      for (std::size_t i = 0; i < arr.size(); ++i) a.push_back(to_json(arr[i], depth + 1));
      return typed(name, json::Value(std::move(a)));
    }
    case VariantType::PackedByteArray:
      return typed(name, packed(*v.get_if<engine::PackedByteArray>(),
                                [](uint8_t b) { return json::Value(static_cast<unsigned>(b)); }));
    case VariantType::PackedInt32Array:
      return typed(name, packed(*v.get_if<engine::PackedInt32Array>(),
                                [](int32_t i) { return json::Value(static_cast<int64_t>(i)); }));
    case VariantType::PackedFloat32Array:
      return typed(name, packed(*v.get_if<engine::PackedFloat32Array>(),
                                [](float f) { return number(f); }));
    case VariantType::PackedFloat64Array:
      return typed(name, packed(*v.get_if<engine::PackedFloat64Array>(),
                                [](double f) { return number(f); }));
    case VariantType::PackedStringArray:
      return typed(name, packed(*v.get_if<engine::PackedStringArray>(),
                                [](const engine::String& s) { return json::Value(s.utf8()); }));
    case VariantType::PackedVector2Array:
      return typed(name, packed(*v.get_if<engine::PackedVector2Array>(),
                                [](engine::Vector2 x) { return floats({x.x, x.y}); }));
    case VariantType::PackedVector3Array:
      return typed(name, packed(*v.get_if<engine::PackedVector3Array>(),
                                [](engine::Vector3 x) { return floats({x.x, x.y, x.z}); }));
    case VariantType::PackedColorArray:
      return typed(name, packed(*v.get_if<engine::PackedColorArray>(),
                                [](engine::Color x) { return floats({x.r, x.g, x.b, x.a}); }));
    default: break;  // no method of the library gives another type
  }
  // A type without a case above is no error: its name is written with a null value.
  return typed(name, json::Value());
}

// ---- arguments ----

struct Error {
  // Gains a prefix at each catch on its way out. With "args": [0, {"type": "PackedInt32Array",
  // "value": [7, "x"]}] the step's error reads: argument 1: element 1: expected an integer, not
  // "x".
  std::string text;
};

// A value as the script wrote it, for error texts.
std::string shown(const json::Value& v) { return json::write(v); }
// Tells a key that is missing ("nothing") from one that is there with a JSON null ("null").
std::string shown(const json::Value* v) { return v ? json::write(*v) : std::string("nothing"); }

// An integer of the script as the engine's 64-bit int; anything else (a
// fraction, a text, a value beyond the range) is refused, never changed.
int64_t int_of(const json::Value& e) {
  // The kind decides, not the value: a number the parser holds as Float is refused even when it is
  // whole.
  if (e.kind() == json::Value::Kind::Int) return e.as_int();
  if (e.kind() == json::Value::Kind::UInt) {
    // Compared while still unsigned, before the cast: 9223372036854775807 passes, and
    // 9223372036854775808, which the cast would turn negative, is refused.
    if (e.as_uint() > static_cast<uint64_t>(INT64_MAX)) throw Error{shown(e) + " is beyond the int range (-2^63 to 2^63 - 1)"};
    return static_cast<int64_t>(e.as_uint());
  }
  throw Error{"expected an integer, not " + shown(e)};
}

// An integer in [lo, hi], named `what` in the error.
int64_t int_in(const json::Value& e, int64_t lo, int64_t hi, const char* what) {
  // The range is tested on the full 64-bit value, so the caller's narrowing cast afterwards loses
  // nothing. Both bounds are allowed, and `what` has to read well after "is not".
  const int64_t v = int_of(e);
  if (v < lo || v > hi) throw Error{shown(e) + " is not " + what};
  return v;
}

// Gives nothing for a value that is neither a number nor one of the three texts spelled exactly
// so; the texts "nan" and "1.5" are not taken.
std::optional<double> as_float(const json::Value& v) {
  if (v.is_number()) return v.as_double();
  if (v.is_string()) {
    const auto& s = v.as_string();
    if (s == "NaN") return std::nan("");
    if (s == "Infinity") return HUGE_VAL;
    if (s == "-Infinity") return -HUGE_VAL;
  }
  return std::nullopt;
}

// The throwing form of as_float, used for single values, for the components in float_list and as
// the element reader of PackedFloat64Array.
double float_of(const json::Value& e) {
  auto d = as_float(e);
  if (!d) throw Error{"expected a number, not " + shown(e)};
  return *d;
}

// The length has to be exactly n, never padded or cut, since the callers index the result up to n
// - 1 without a further check. A Vector3 given [1,2] is refused with "expected 3 numbers, not
// [1,2]".
std::vector<double> float_list(const json::Value& v, std::size_t n) {
  if (!v.is_array() || v.as_array().size() != n) {
    throw Error{"expected " + std::to_string(n) + " numbers, not " + shown(v)};
  }
  std::vector<double> out;
  for (const auto& e : v.as_array()) out.push_back(float_of(e));
  return out;
}

// Answers a reference into v, so v has to outlive its use.
const json::Array& list(const json::Value& v) {
  if (!v.is_array()) throw Error{"expected an array, not " + shown(v)};
  return v.as_array();
}

// Declared ahead because the two call each other: from_json hands objects with a "type" to
// typed_from, which sends the contents of a Dictionary or an Array back.
Variant from_json(const json::Value& v, const Objects& objects, int depth);

// Errors of an element name its position.
template <typename T, typename F>
Variant packed_from(const json::Value& v, F each) {
  // The first element refused ends the whole conversion, and the array built so far is dropped.
  engine::PackedArray<T> p;
  const auto& items = list(v);
  for (std::size_t i = 0; i < items.size(); ++i) {
    try {
      p.push_back(each(items[i]));
    } catch (const Error& e) {
      throw Error{"element " + std::to_string(i) + ": " + e.text};
    }
  }
  return Variant(std::move(p));
}

// Builds the value that a {"type": T, ...} object describes. Type names are matched exactly, case
// included, and a name with no branch here is refused at the end.
Variant typed_from(const json::Object& o, const Objects& objects, int depth) {
  const json::Value* t = o.count("type") ? &o.at("type") : nullptr;
  if (!t || !t->is_string()) throw Error{"a typed value needs a text \"type\", not " + shown(t)};
  const std::string& type = t->as_string();
  if (type == "Object") {
    const json::Value* ref = o.count("ref") ? &o.at("ref") : nullptr;
    // A "ref" that is missing or null means the null object, which still has the type Object; a
    // name that no earlier step stored is refused instead.
    if (!ref || ref->is_null()) return Variant::default_of(VariantType::Object);
    if (!ref->is_string()) throw Error{"an object \"ref\" is a text, not " + shown(ref)};
    auto it = objects.find(ref->as_string());
    if (it == objects.end()) throw Error{"no object named " + shown(ref)};
    return Variant(it->second);
  }
  static const json::Value kNull;
  // A missing "value" is read as null, so each type that needs one refuses it in its own words,
  // for instance "expected an integer, not null".
  const json::Value& value = o.count("value") ? o.at("value") : kNull;
  auto f32 = [](const json::Value& e) { return engine::to_float32(float_of(e)); };
  // Checked as a 64-bit int first: 2147483648 is refused, where the bare cast would have changed
  // it.
  auto i32 = [](const json::Value& e) {
    return static_cast<int32_t>(int_in(e, INT32_MIN, INT32_MAX, "a 32-bit int (-2147483648 to 2147483647)"));
  };
  // A text is never made from another kind: the number 5 is refused, not turned into "5".
  auto text = [](const json::Value& e) {
    if (!e.is_string()) throw Error{"expected a text, not " + shown(e)};
    return engine::String(e.as_string());
  };
  // Stands for itself: a "value" beside it is not looked at.
  if (type == "Nil") return Variant();
  if (type == "bool") {
    if (!value.is_bool()) throw Error{"a bool is true or false, not " + shown(value)};
    return Variant(value.as_bool());
  }
  if (type == "int") return Variant(int_of(value));
  if (type == "float") return Variant(float_of(value));
  if (type == "String") return Variant(text(value));
  if (type == "StringName") return Variant(engine::StringName(text(value).utf8()));
  if (type == "Vector2") {
    auto c = float_list(value, 2);
    return Variant(engine::Vector2{engine::to_float32(c[0]), engine::to_float32(c[1])});
  }
  if (type == "Vector2i") {
    // Does not use float_list as the other vectors do: the components have to be integers, so
    // [1.5, 2] is refused by i32. The size is checked before the two are indexed.
    const auto& a = list(value);
    if (a.size() != 2) throw Error{"expected 2 integers, not " + shown(value)};
    return Variant(engine::Vector2i{i32(a[0]), i32(a[1])});
  }
  if (type == "Vector3") {
    auto c = float_list(value, 3);
    return Variant(engine::Vector3{engine::to_float32(c[0]), engine::to_float32(c[1]), engine::to_float32(c[2])});
  }
  if (type == "Rect2") {
    auto c = float_list(value, 4);
    return Variant(engine::Rect2{{engine::to_float32(c[0]), engine::to_float32(c[1])}, {engine::to_float32(c[2]), engine::to_float32(c[3])}});
  }
  if (type == "Color") {
    auto c = float_list(value, 4);
    return Variant(engine::Color{engine::to_float32(c[0]), engine::to_float32(c[1]), engine::to_float32(c[2]), engine::to_float32(c[3])});
  }
  // The wrapper counts as a level of its own, so wrappers nested in each other reach the depth
  // limit just as plain arrays do.
  if (type == "Dictionary" || type == "Array") return from_json(value, objects, depth + 1);
  if (type == "PackedByteArray")
    return packed_from<uint8_t>(value, [](const json::Value& e) {
      // 300 is refused here; the cast alone would have wrapped it to 44.
      return static_cast<uint8_t>(int_in(e, 0, 255, "a byte (0 to 255)"));
    });
  if (type == "PackedInt32Array") return packed_from<int32_t>(value, i32);
  if (type == "PackedFloat32Array") return packed_from<float>(value, f32);
  if (type == "PackedFloat64Array") return packed_from<double>(value, float_of);
  if (type == "PackedStringArray") return packed_from<engine::String>(value, text);
  if (type == "PackedVector2Array")
    return packed_from<engine::Vector2>(value, [](const json::Value& e) {
      auto c = float_list(e, 2);
      return engine::Vector2{engine::to_float32(c[0]), engine::to_float32(c[1])};
    });
  if (type == "PackedVector3Array")
    return packed_from<engine::Vector3>(value, [](const json::Value& e) {
      auto c = float_list(e, 3);
      return engine::Vector3{engine::to_float32(c[0]), engine::to_float32(c[1]), engine::to_float32(c[2])};
    });
  if (type == "PackedColorArray")
    return packed_from<engine::Color>(value, [](const json::Value& e) {
      auto c = float_list(e, 4);
      return engine::Color{engine::to_float32(c[0]), engine::to_float32(c[1]), engine::to_float32(c[2]), engine::to_float32(c[3])};
    });
  throw Error{"unknown type " + shown(*t)};
}

// Turns plain JSON into the engine's types and recurses for the contents of arrays and objects.
// Each argument starts at depth 0, so in [[1]] the 1 is read at depth 2; depth 64 is still taken
// and 65 is refused, which bounds the recursion a script can cause.
Variant from_json(const json::Value& v, const Objects& objects, int depth) {
  if (depth > kMaxDepth) throw Error{"argument nested too deeply"};
  switch (v.kind()) {
    case json::Value::Kind::Null: return Variant();
    case json::Value::Kind::Bool: return Variant(v.as_bool());
    case json::Value::Kind::Int:
    // Both integer kinds go through int_of, so one beyond the signed range is refused, not passed
    // on as another number.
    case json::Value::Kind::UInt: return Variant(int_of(v));
    case json::Value::Kind::Float: return Variant(v.as_double());
    case json::Value::Kind::String: return Variant(v.as_string());
    case json::Value::Kind::Array: {
      engine::Array a;
      for (const auto& e : v.as_array()) a.push_back(from_json(e, objects, depth + 1));
      return Variant(std::move(a));
    }
    case json::Value::Kind::Object: {
      const auto& o = v.as_object();
      // The key "type" is what marks a typed value: an object that has it is read by typed_from,
      // and one without it becomes a Dictionary with text keys.
      if (o.count("type")) return typed_from(o, objects, depth);
      engine::Dictionary d;
      for (const auto& [k, e] : o) d.set(Variant(k), from_json(e, objects, depth + 1));
      return Variant(std::move(d));
    }
  }
  return Variant();
}

// Gives an empty text for a missing key and for a value that is no text alike; a caller that has
// to tell the two apart checks the value itself.
std::string text_of(const json::Value* v) {
  return v && v->is_string() ? v->as_string() : std::string();
}

// What the engine said during a step: its error lines as "messages"
// (always there for a failed step), its printed and warning lines in the
// order they came as "printed", each marked with its kind ("PRINT: " or
// "WARNING: ", as the engine's output labels them), only when there are
// any.
void put_output(json::Object& out, const host::Capture& capture, bool failed) {
  json::Array errors, printed;
  for (const host::Line& l : capture.lines()) {
    switch (l.kind) {
      case host::LineKind::Error: errors.push_back(json::Value(l.text)); break;
      case host::LineKind::Warning: printed.push_back(json::Value("WARNING: " + l.text)); break;
      case host::LineKind::Print: printed.push_back(json::Value("PRINT: " + l.text)); break;
    }
  }
  // A failed step has the key even when the engine said nothing, as an empty array; the out of
  // memory line of run_script keeps to the same shape.
  if (failed || !errors.empty()) out["messages"] = json::Value(std::move(errors));
  if (!printed.empty()) out["printed"] = json::Value(std::move(printed));
}

// Runs one step and answers its line, with "ok" set on success and on failure alike. Everything
// that can be checked about a call (arguments, path, target) is checked before the call is made.
// An std::bad_alloc is not caught here but goes to run_script. The index counts from 0.
json::Value run_step(std::size_t index, const json::Value& step, Objects& objects) {
  json::Object out;
  out["step"] = json::Value(static_cast<uint64_t>(index));
  // Every line the engine outputs during the step, kept off the streams.
  host::Capture capture;
  // Moves `out` into its answer, so the caller has to return that at once and not touch `out`
  // again. The lines captured so far go with it, which is how the engine's own errors reach a
  // failed step.
  auto fail = [&](std::string text) {
    out["ok"] = json::Value(false);
    out["error"] = json::Value(std::move(text));
    put_output(out, capture, true);
    return json::Value(std::move(out));
  };
  try {
    if (!step.is_object()) return fail("a step is an object, not " + shown(step));
    // Looked for before "call": a step that has both only makes the object.
    if (const json::Value* cls = step.find("new")) {
      // A class that is no text gives an empty handle, so one refusal serves for it and for a name
      // the harness cannot create.
      auto obj = cls->is_string() ? harness::create(cls->as_string()) : engine::ObjectHandle();
      if (!obj) return fail("unknown class " + shown(cls));
      if (const json::Value* as = step.find("as"); as && !as->is_string()) {
        return fail("\"as\" is a name text, not " + shown(as));
      }
      // A name used again now means the new object; without "as", or with an empty one, nothing is
      // kept.
      if (std::string as = text_of(step.find("as")); !as.empty()) objects[as] = obj;
      out["ok"] = json::Value(true);
      out["result"] = to_json(Variant(obj), 0);
      put_output(out, capture, false);
      return json::Value(std::move(out));
    }
    const json::Value* call = step.find("call");
    if (!call) return fail("a step has \"new\" or \"call\"");
    // Checked before the call, so a step refused for its "as" has changed nothing in the library.
    if (const json::Value* as = step.find("as"); as && !as->is_string()) {
      return fail("\"as\" is a name text, not " + shown(as));
    }
    if (!call->is_string() || call->as_string().empty()) return fail("\"call\" is a method name, not " + shown(call));
    const std::string& method = call->as_string();
    std::vector<Variant> args;
    if (const json::Value* a = step.find("args")) {
      if (!a->is_array()) return fail("\"args\" is an array, not " + shown(a));
      const auto& items = a->as_array();
      // Stops at the first argument refused and names its position, counted from 0.
      for (std::size_t i = 0; i < items.size(); ++i) {
        try {
          args.push_back(from_json(items[i], objects, 0));
        } catch (const Error& e) {
          return fail("argument " + std::to_string(i) + ": " + e.text);
        }
      }
    }
    const json::Value* path_value = step.find("path");
    // Any value that is no text comes out empty here and so fails the comparison below; only a
    // missing "path" gets the default.
    const std::string path_text = text_of(path_value);
    if (path_value && path_text != "variant" && path_text != "pointer")
      return fail("\"path\" is \"variant\" or \"pointer\", not " + shown(path_value));
    const auto path = path_text == "pointer" ? harness::Path::Pointer : harness::Path::Variant;
    harness::Outcome r;
    // "on" goes before "class" when a step has both. An "on" that is no text is looked up as
    // end(), so it is refused like an unknown name.
    if (const json::Value* on = step.find("on")) {
      auto it = on->is_string() ? objects.find(on->as_string()) : objects.end();
      if (it == objects.end()) return fail("no object named " + shown(on));
      r = harness::call(it->second, method, args, path);
    } else if (const json::Value* cls = step.find("class")) {
      if (!cls->is_string() || !harness::class_exists(cls->as_string())) {
        return fail("unknown class " + shown(cls));
      }
      r = harness::call_static(cls->as_string(), method, args, path);
    } else {
      return fail("a call has \"on\" (an object) or \"class\" (a static method)");
    }
    // Only the error code of the call fails a step. Error lines the engine wrote during a call
    // that went through are listed as "messages" on a step that is still ok.
    if (!r.ok()) return fail(std::string(engine::call_error_name(r.error.code)));
    // A call that answers an object (ZelkNet.land, say) may keep it for
    // later steps, as "new" does.
    if (std::string as = text_of(step.find("as")); !as.empty()) {
      // Null both for an answer of another type and for an object answer that is null; the text
      // below adds " null" in the second case. The call has been made by now, so its effects stay
      // although the step fails, and an older object of that name is kept.
      const engine::gde::GDExtensionObjectPtr answered =
          r.value.type() == VariantType::Object ? r.value.object() : nullptr;
      if (answered == nullptr) {
        return fail("the call answered " + std::string(engine::type_name(r.value.type())) +
                    (r.value.type() == VariantType::Object ? " null" : "") + ", no object to keep as " + as);
      }
      objects[as] = engine::ObjectHandle(answered);
    }
    out["ok"] = json::Value(true);
    out["result"] = to_json(r.value, 0);
    put_output(out, capture, false);
    return json::Value(std::move(out));
  } catch (const Error& e) {
    return fail(e.text);
  }
}

// An argument or result that takes any type is listed as Variant, whatever its type field says. An
// object with a known class shows it in brackets, as in Object(ZelkNet).
std::string type_text(const engine::ArgInfo& a) {
  if (a.any) return "Variant";
  std::string t(engine::type_name(a.type));
  if (a.type == VariantType::Object && !a.class_name.empty()) t += "(" + a.class_name + ")";
  return t;
}

}  // namespace

// Answers the whole text, not yet parsed, or an error that names the source. Both limits are
// applied here, and the size of the whole is told in preference to a long line.
std::expected<std::string, std::string> read_script(const std::string& source) {
  const bool in = source == "-";
  const std::string name = in ? "standard input" : common::shown_name(source);
  // Standard input is not opened here, so no path below closes it.
  const int fd = in ? STDIN_FILENO : ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot read " + name + ": " + std::strerror(errno));
  const std::string too_large = name + " is larger than 64 MiB";
  // The size of the whole comes first: a file (standard input redirected
  // from one too) that is too large is told so without being read.
  struct stat st {};
  // Only a regular file has a size to trust in advance; a pipe or a terminal goes on to the loop,
  // which counts what arrives.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > kMaxScript) {
    if (!in) ::close(fd);
    return std::unexpected(too_large);
  }
  // A stream is read on to the end, or past 64 MiB, even once a line is
  // too long, so that its size is still what is told first; nothing more is
  // kept from then on.
  std::string text;
  // This one ends the reading at once, while line_error only ends the keeping of text and is told
  // if no `error` came after it.
  std::string error;
  std::string line_error;
  // The length carries over from one read to the next, since a line can span several: a line of
  // 100000 bytes that arrives as 65536 and 34464 is counted as one.
  std::size_t total = 0, line = 1, line_length = 0;
  std::vector<char> buf(1 << 16);
  while (error.empty()) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal came before any data: nothing is lost, and the read is made again.
      if (errno == EINTR) continue;
      error = "cannot read " + name + ": " + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    // Needed for regular files too, which can grow after their size was taken. A script of exactly
    // kMaxScript bytes passes.
    if (total > kMaxScript) {
      error = too_large;
      break;
    }
    if (!line_error.empty()) continue;
    for (const char* p = buf.data(), *end = p + n; p < end;) {
      const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      // The newline is not counted, so a line of exactly kMaxLine bytes passes.
      line_length += static_cast<std::size_t>((nl ? nl : end) - p);
      if (line_length > kMaxLine) {
        line_error = "line " + std::to_string(line) + " of " + name + " is longer than 16 MiB";
        // Swapping with an empty string gives the memory back at once; clear() would be free to
        // hold on to it while the rest is read.
        std::string().swap(text);
        break;
      }
      // The rest of the buffer has no newline: the line goes on in the next read, with its length
      // so far kept.
      if (!nl) break;
      ++line;
      line_length = 0;
      p = nl + 1;
    }
    // The buffer is kept only once all the lines in it have passed.
    if (line_error.empty()) text.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (!in) ::close(fd);
  if (!error.empty()) return std::unexpected(error);
  if (!line_error.empty()) return std::unexpected(line_error);
  return text;
}

// An empty `only` lists every class; otherwise the name has to match exactly, and one that matches
// none is an error, not an empty list.
std::expected<std::string, std::string> list_classes(std::string_view only) {
  std::string out;
  bool found = false;
  for (const harness::ClassView& info : harness::classes()) {
    if (!only.empty() && info.name != only) continue;
    found = true;
    out += info.name + " (extends " + info.base + ")\n";
    for (const auto& m : info.methods) {
      out += "  " + m.name() + "(";
      for (std::size_t i = 0; i < m.args().size(); ++i) {
        const auto& a = m.args()[i];
        out += (i ? ", " : "") + a.name + ": " + type_text(a);
      }
      out += ")";
      const auto& r = m.result();
      // A method without a result has no arrow, and a static one is marked at the end of its line:
      // name(arg: type) -> type  static.
      if (m.has_result()) out += " -> " + type_text(r);
      if (m.is_static()) out += "  static";
      out += "\n";
    }
  }
  if (!only.empty() && !found) return std::unexpected("no class named " + common::shown_name(only));
  return out;
}

// `source` serves only to name the script in errors. Of the content only the outer array is
// checked: a malformed step is left to run_step, so it fails alone and the others still run.
std::expected<json::Value, std::string> parse_script(std::string_view text, const std::string& source) {
  const std::string name = source == "-" ? "standard input" : common::shown_name(source);
  // Editors may save a script with a byte order mark: one is passed over.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(name + " is not JSON: " + parsed.error());
  if (!parsed->is_array()) return std::unexpected(name + " is not an array of steps");
  return std::move(*parsed);
}

// Needs an array, as parse_script guarantees, and runs its steps in order; a failed one does not
// stop those after it. The text handed to `out` is valid only during that call. The map of objects
// ends with this function, before main shuts the host down.
void run_script(const json::Value& steps, const LineOut& out) {
  Objects objects;
  const auto& list = steps.as_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Tells whose memory ran out: false while the step and its line are being made, true once the
    // line is handed to `out`.
    bool made = false;
    try {
      const json::Value line = run_step(i, list[i], objects);
      const json::Value* ok = line.find("ok");
      // The line goes to a terminal, as likely as not: the texts in it
      // (a name of the script, an engine message holding a server's words)
      // are written with nothing a terminal obeys.
      const std::string text = json::write(line, json::Escapes::kTerminal);
      // Set before the call, not after it: were `out` to run out of memory with this still false,
      // a second line would be written for the same step.
      made = true;
      out(text, ok != nullptr && ok->as_bool());
    } catch (const std::bad_alloc&) {
      if (made) throw;  // not this step's: the output's own
      // Written without the heap, which has just said no.
      char text[96];
      // Always fits: the fixed part is 58 characters and a 64-bit index at most 20, which makes 78
      // and the closing zero in a buffer of 96. So n is the true length and nothing is cut.
      const int n = std::snprintf(text, sizeof text,
                                  R"({"step":%zu,"ok":false,"error":"out of memory","messages":[]})", i);
      out(std::string_view(text, static_cast<std::size_t>(n)), false);
    }
  }
}

}  // namespace shell
