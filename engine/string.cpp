/*
 * Builds, copies, compares and releases the engine's String and StringName through function tables
 * indexed by variant type. Both classes hold only opaque bytes, so the shared helpers at the top
 * take a raw pointer and a type index. Reading goes through `utf8_of`, which a StringName reaches
 * by first being converted to a String. Construction, copying and reading check the thread;
 * destruction checks only that the interface is still loaded.
 */
#include "engine/string.hpp"

#include <cstring>

#include <fmt/format.h>

#include "engine/allocation.hpp"
#include "engine/api.hpp"
#include "engine/thread.hpp"

namespace engine {
namespace {

// Indexes into the interface's per-type tables.
constexpr auto kString = static_cast<std::size_t>(VariantType::String);
constexpr auto kName = static_cast<std::size_t>(VariantType::StringName);

void make_default(void* p, std::size_t type) {
  require_main_thread();
  api().construct_default[type](p, nullptr);
}

void make_copy(void* p, const void* from, std::size_t type) {
  require_main_thread();
  const void* args[] = {from};
  api().construct_copy[type](p, args);
}

void destroy(void* p, std::size_t type) {
  // Values may outlive the engine only while the library is being torn
  // down; then there is nothing left to release them to.
  if (api_loaded()) api().destroy[type](p);
}

bool equal(const void* a, const void* b, std::size_t type) {
  require_main_thread();
  uint8_t same = 0;
  api().equal[type](a, b, &same);
  return same != 0;
}

}  // namespace

void utf8_of(const void* string, std::string& out) {
  require_main_thread();
  const Api& a = api();
  // The first call has no buffer and only measures; the second fills exactly that many bytes. The
  // count is in bytes, not characters: "é" gives 2.
  const auto n = a.string_to_utf8_chars(string, nullptr, 0);
  out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  if (!out.empty()) a.string_to_utf8_chars(string, out.data(), static_cast<gde::GDExtensionInt>(out.size()));
}

String::String() { make_default(opaque_, kString); }

String::String(std::string_view s) {
  require_main_thread();
  const gde::GDExtensionInt answer =
      api().string_new_with_utf8_chars_and_len2(opaque_, s.data(), static_cast<gde::GDExtensionInt>(s.size()));
  // Any other error concerns the text (invalid UTF-8 is kept with
  // replacement characters); this one means the String could not be had.
  if (answer == kErrOutOfMemory) {
    // The destructor does not run for an object whose constructor throws, so the storage is
    // released by hand first.
    destroy(opaque_, kString);
    not_made(fmt::format("a String of {} bytes of UTF-8", s.size()), answer);
  }
}

String::String(const String& o) { make_copy(opaque_, o.opaque_, kString); }

String::String(String&& o) noexcept {
  // The bytes change owner without an engine copy. The source is then rebuilt as an empty String,
  // or both destructors would release the same text.
  std::memcpy(opaque_, o.opaque_, sizeof opaque_);
  make_default(o.opaque_, kString);
}

String& String::operator=(const String& o) {
  if (this != &o) {
    // The copy is made before this text is touched; after the swap, tmp's destructor releases the
    // old one.
    String tmp(o);
    std::swap(opaque_, tmp.opaque_);
  }
  return *this;
}

String& String::operator=(String&& o) noexcept {
  // The old text moves into `o` and lives until `o` is assigned or destroyed.
  if (this != &o) std::swap(opaque_, o.opaque_);
  return *this;
}

String::~String() { destroy(opaque_, kString); }

std::string String::utf8() const {
  std::string out;
  utf8_of(opaque_, out);
  return out;
}

void String::utf8_into(std::string& out) const { utf8_of(opaque_, out); }

bool String::is_empty() const {
  require_main_thread();
  // Only measures the text, without converting it into a buffer.
  return api().string_to_utf8_chars(opaque_, nullptr, 0) == 0;
}

bool operator==(const String& a, const String& b) { return equal(a.opaque_, b.opaque_, kString); }

StringName::StringName() { make_default(opaque_, kName); }

StringName::StringName(std::string_view s) {
  require_main_thread();
  api().string_name_new_with_utf8_chars_and_len(opaque_, s.data(), static_cast<gde::GDExtensionInt>(s.size()));
}

StringName::StringName(const StringName& o) { make_copy(opaque_, o.opaque_, kName); }

StringName::StringName(StringName&& o) noexcept {
  // As for String: the source must be made a valid empty name again, since its destructor still
  // runs.
  std::memcpy(opaque_, o.opaque_, sizeof opaque_);
  make_default(o.opaque_, kName);
}

StringName& StringName::operator=(const StringName& o) {
  if (this != &o) {
    StringName tmp(o);
    std::swap(opaque_, tmp.opaque_);
  }
  return *this;
}

StringName& StringName::operator=(StringName&& o) noexcept {
  if (this != &o) std::swap(opaque_, o.opaque_);
  return *this;
}

StringName::~StringName() { destroy(opaque_, kName); }

std::string StringName::utf8() const {
  require_main_thread();
  const Api& a = api();
  // Through a Variant: the engine turns a StringName into a String.
  alignas(8) unsigned char held[24];
  // Raw storage that the construct call below fills; both Variants are released by hand at the
  // end.
  alignas(8) unsigned char text[24];
  a.from_type[kName](held, const_cast<unsigned char*>(opaque_));
  gde::GDExtensionCallError error{};
  const void* args[] = {held};
  a.variant_construct(gde::GDEXTENSION_VARIANT_TYPE_STRING, text, args, 1, &error);
  std::string out;
  // Reads the String inside `text` in place, so `text` must not be destroyed before this. A failed
  // conversion leaves the result empty.
  if (error.error == gde::GDEXTENSION_CALL_OK) utf8_of(a.internal[kString](text), out);
  a.variant_destroy(text);
  a.variant_destroy(held);
  return out;
}

bool operator==(const StringName& a, const StringName& b) { return equal(a.opaque_, b.opaque_, kName); }

}  // namespace engine
