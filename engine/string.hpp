// The engine's texts: String and StringName, held in the engine's own
// storage and built, copied, read and destroyed through its interface.
// Reading converts to UTF-8. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

class String {
 public:
  String();
  // Throws engine::AllocationFailure when the engine cannot allocate it.
  String(const char* s) : String(std::string_view(s ? s : "")) {}
  String(std::string_view s);
  String(const std::string& s) : String(std::string_view(s)) {}
  String(const String& o);
  String(String&& o) noexcept;
  String& operator=(const String& o);
  String& operator=(String&& o) noexcept;
  ~String();

  // The text as UTF-8.
  std::string utf8() const;
  // The same into `out`, reusing its storage.
  void utf8_into(std::string& out) const;
  bool is_empty() const;

  friend bool operator==(const String& a, const String& b);

  void* raw() noexcept { return opaque_; }
  const void* raw() const noexcept { return opaque_; }

 private:
  alignas(8) unsigned char opaque_[8];
};
static_assert(sizeof(String) == 8);

class StringName {
 public:
  StringName();
  StringName(const char* s) : StringName(std::string_view(s ? s : "")) {}
  StringName(std::string_view s);
  StringName(const StringName& o);
  StringName(StringName&& o) noexcept;
  StringName& operator=(const StringName& o);
  StringName& operator=(StringName&& o) noexcept;
  ~StringName();

  std::string utf8() const;

  friend bool operator==(const StringName& a, const StringName& b);

  void* raw() noexcept { return opaque_; }
  const void* raw() const noexcept { return opaque_; }

 private:
  alignas(8) unsigned char opaque_[8];
};
static_assert(sizeof(StringName) == 8);

// The UTF-8 of an engine String in its storage, into `out`.
void utf8_of(const void* string, std::string& out);

}  // namespace engine
