// The test host: a small in-process stand-in for the engine that serves the
// engine's C extension interface through a getter, so that tests, tools and
// benchmarks load the library exactly as the engine would, and read back what
// the library did (objects, classes, printed lines, rendering calls, images).
//
// Every function here and every served interface function runs on the main
// thread only: the first thread that uses the host. Values cross this API as
// raw interface pointers (a Variant is 24 bytes, `const void*` here), so that
// tests can wrap them in the library's own value types.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gdextension.hpp"

namespace host {

namespace gde = engine::gde;

// ---- the getter ----

// The host's implementation of an interface function, or null for a name it
// does not serve or that is hidden. Every look-up is counted.
gde::GDExtensionInterfaceFunctionPtr getter(const char* name);

// Hides names from the getter (it answers null for them, as an older engine
// would); replaces the previous set. An empty set shows everything.
void hide(std::vector<std::string> names);

// What get_godot_version2 reports; the default is 4.6.0 "stable", hex
// 0x040600, "Godot Engine v4.6.stable.zelk_test_host".
struct Version {
  uint32_t major = 4;
  uint32_t minor = 6;
  uint32_t patch = 0;
  std::string status = "stable";
};
void set_version(const Version& v);

// ---- counters (for leak checks: compare with the values at the start) ----

struct Counters {
  int64_t live_objects = 0;          // objects not yet destroyed (not the rendering server)
  int64_t live_values = 0;           // heap texts, names, containers and packed buffers
  int64_t live_blocks = 0;           // mem_alloc2 blocks not yet freed
  int64_t destroyed_referenced = 0;  // objects destroyed while references remained
  int64_t lookups = 0;               // getter look-ups in all
};
Counters counters();
// Getter look-ups of one name.
int64_t lookups(std::string_view name);

// ---- memory ----

// From now on the host cannot allocate a buffer of more than `max_bytes`
// bytes (none: no limit, the default), and answers as the engine, built
// without exceptions, does when it cannot: a packed array's or an Array's
// resize answers ERR_OUT_OF_MEMORY (6) and keeps the array as it was, and a
// String made from more characters than that answers 6 with an empty String.
// Sizes are the engine's: an element's own size (a Variant 24 bytes, a
// String 8), a character 4 bytes. Each refusal prints an error line.
void limit_memory(std::optional<uint64_t> max_bytes);
std::optional<uint64_t> memory_limit();
// Buffers refused under a limit since the process started.
int64_t refused_allocations();

// A limit while alive; the limit before it comes back when it goes.
class MemoryLimit {
 public:
  explicit MemoryLimit(uint64_t max_bytes);
  ~MemoryLimit();
  MemoryLimit(const MemoryLimit&) = delete;
  MemoryLimit& operator=(const MemoryLimit&) = delete;

 private:
  std::optional<uint64_t> previous_;
};

// ---- output ----

enum class LineKind { Error, Warning, Print };

struct Line {
  LineKind kind = LineKind::Error;
  std::string text;  // the description, or the printed text
  std::string function, file;
  int32_t line = 0;
};

// Collects every error, warning and printed line while alive, and keeps them
// off stderr and stdout. Captures nest: each live capture sees every line.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  const std::vector<Line>& lines() const { return lines_; }
  // The lines as the streams would have shown them: "ERROR: <text>",
  // "WARNING: <text>" or the printed text, each ending with a newline.
  std::string text() const;
  std::size_t count(LineKind kind) const;
  void clear() { lines_.clear(); }

  void add(const Line& line) { lines_.push_back(line); }

 private:
  std::vector<Line> lines_;
};

// Errors reported since the process started (captured or not).
int64_t error_count();

// ---- the library ----

enum class Levels { Scene, Editor };

// Loads a shared library as the engine does: dlopen, its entry
// "zelk_library_init" called with the getter, a library token and an
// initialization record, then each level from the record's minimum up to
// scene (or editor). One library at a time.
std::expected<void, std::string> load_library(const std::filesystem::path& path,
                                              Levels levels = Levels::Scene);
// The same for an entry linked into the test itself.
std::expected<void, std::string> init_entry(gde::GDExtensionInitializationFunction entry,
                                            Levels levels = Levels::Scene);
// What `unload` does with a library whose objects are still alive (an
// error line counts them either way).
enum class Leftovers {
  // The library stays mapped: destroying those objects later runs its code.
  KeepMapped,
  // The library is closed all the same, as the engine does when it exits
  // with objects the scripts never freed; those objects must never be
  // released afterwards (their callbacks are gone with the library).
  Close,
};
// Deinitialises the levels in reverse, closes the library and forgets the
// classes it left registered (each reported as an error line).
void unload(Leftovers leftovers = Leftovers::KeepMapped);
bool loaded();
// The library token handed to the entry (null when none is loaded).
gde::GDExtensionClassLibraryPtr library_token();

// The main loop callbacks the library registered (none: nothing happens).
void startup();
void frame();
void shutdown();

// ---- objects ----

// A new object of a built-in class ("Object", "RefCounted", "Image") or of a
// registered extension class (through its create_instance); null, with an
// error line, for an unknown or abstract class. A RefCounted object comes
// with one reference, owned by the caller.
void* construct(std::string_view class_name);
// One more reference to a RefCounted object.
void retain(void* obj);
// Gives one reference back (destroying the object at zero); a plain Object is
// destroyed.
void release(void* obj);
// The reference count of a RefCounted object (0 for a plain Object).
int64_t reference_count(const void* obj);
// The object's instance binding entries, of every token (0 for none or when
// not a live object): what a library left on it.
int64_t binding_count(const void* obj);
// The class name ("" when not a live object).
std::string class_of(const void* obj);
bool is_alive(const void* obj);

// ---- calls (what the engine does when a script calls a method) ----

enum class Path { Variant, Pointer };

// Calls a method of the object's class or of a base by name: through its
// call_func (Variant) or its ptrcall_func with typed slots built from the
// registered argument infos (Pointer). args are Variant pointers; r_result is
// uninitialized storage for the result Variant (nil on error).
gde::GDExtensionCallError call(void* obj, std::string_view method, const void* const* args,
                               int64_t argc, void* r_result, Path path = Path::Variant);
// Calls a static method of a class.
gde::GDExtensionCallError call_static(std::string_view class_name, std::string_view method,
                                      const void* const* args, int64_t argc, void* r_result,
                                      Path path = Path::Variant);

// ---- registered extension classes ----

struct Property {
  gde::GDExtensionVariantType type = gde::GDEXTENSION_VARIANT_TYPE_NIL;
  std::string name, class_name;
  uint32_t hint = 0;
  std::string hint_string;
  uint32_t usage = 0;
  int32_t metadata = 0;
};

struct Method {
  std::string name;
  uint32_t flags = 0;
  bool has_return_value = false;
  Property result;
  std::vector<Property> args;
  uint32_t default_argument_count = 0;
};

struct Class {
  std::string name, parent;
  bool is_virtual = false, is_abstract = false, is_exposed = false, is_runtime = false;
  std::vector<Method> methods;  // in registration order
  // The host serves no registration of properties, signals or constants, so
  // these stay at zero; tests that walk the classes assert it.
  int properties = 0, signals = 0, constants = 0;
};

// The registered extension classes in registration order.
std::vector<Class> classes();

// Registration of the named classes fails from now on (an error line, no
// class: the engine keeps no record of it), as an engine refuses a class;
// replaces the previous set. An empty set refuses none.
void refuse_classes(std::vector<std::string> names);

// ---- rendering server ----

struct Multimesh {
  int64_t instances = 0;
  int64_t format = 1;  // transform format: 0 two-dimensional, 1 three-dimensional
  bool colors = false;
  bool custom_data = false;
  bool indirect = false;
  int64_t visible = -1;
  std::vector<float> buffer;  // instances x stride floats
  // Floats per instance: 12 (3-D) or 8 (2-D), plus 4 with colours and 4
  // with custom data.
  int64_t stride() const;
};

struct RenderCall {
  enum class Kind { Allocate, SetBuffer, SetVisible };
  Kind kind = Kind::Allocate;
  uint64_t rid = 0;
  // Allocate: instances; SetBuffer: floats sent; SetVisible: the count.
  int64_t value = 0;
};

// A new multimesh (scripts make them; the library fills them).
uint64_t multimesh_create();
// The multimesh behind a handle, or null.
const Multimesh* multimesh(uint64_t rid);
// Accepted calls in order since the last clear.
const std::vector<RenderCall>& render_calls();
void clear_calls();

// ---- files and images ----

// The folder "res://" maps to (the current folder by default).
void set_res_root(std::filesystem::path root);

struct ImageData {
  int64_t width = 0, height = 0;
  int64_t format = 0;  // 5: RGBA8
  bool mipmaps = false;
  std::vector<uint8_t> bytes;
};
// The picture of a live Image object, or null.
const ImageData* image(const void* obj);

// ---- values, for tests that do not link the library's value types ----

// A Variant owned by the caller (destroyed with the Value).
class Value {
 public:
  Value();  // nil
  ~Value();
  Value(const Value& o);
  Value& operator=(const Value& o);

  static Value boolean(bool b);
  static Value integer(int64_t i);
  static Value real(double d);
  static Value string(std::string_view utf8);
  static Value string_name(std::string_view utf8);
  // An object Variant (holding a reference when the object is RefCounted).
  static Value object(void* obj);
  // Takes over an initialized Variant (its 24 bytes), leaving nil behind.
  static Value take(void* variant);

  gde::GDExtensionVariantType type() const;
  bool to_bool() const;
  int64_t to_int() const;
  double to_float() const;
  // The text of a String or StringName; for any other type its stringified form.
  std::string to_utf8() const;
  void* to_object() const;

  void* ptr() { return bytes_; }
  const void* ptr() const { return bytes_; }

 private:
  alignas(8) unsigned char bytes_[24];
};

}  // namespace host
