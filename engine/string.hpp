// Engine texts. The stand-in keeps both String and StringName as UTF-8; they
// stay distinct Variant types (a Dictionary key "a" as String is not the key
// "a" as StringName).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "engine/thread.hpp"

namespace engine {

class String {
 public:
  String() = default;
  String(const char* s) : s_((require_main_thread(), s ? s : "")) {}
  String(std::string_view s) : s_((require_main_thread(), s)) {}
  String(std::string s) : s_((require_main_thread(), std::move(s))) {}
  String(const String& o) : s_((require_main_thread(), o.s_)) {}
  String(String&&) noexcept = default;
  String& operator=(const String& o) {
    require_main_thread();
    s_ = o.s_;
    return *this;
  }
  String& operator=(String&&) noexcept = default;

  // The text as UTF-8.
  const std::string& utf8() const { return s_; }
  std::size_t byte_length() const { return s_.size(); }
  bool is_empty() const { return s_.empty(); }

  friend bool operator==(const String& a, const String& b) { return a.s_ == b.s_; }

 private:
  std::string s_;
};

class StringName {
 public:
  StringName() = default;
  StringName(const char* s) : s_((require_main_thread(), s ? s : "")) {}
  StringName(std::string_view s) : s_((require_main_thread(), s)) {}
  StringName(const StringName& o) : s_((require_main_thread(), o.s_)) {}
  StringName(StringName&&) noexcept = default;
  StringName& operator=(const StringName& o) {
    require_main_thread();
    s_ = o.s_;
    return *this;
  }
  StringName& operator=(StringName&&) noexcept = default;

  const std::string& utf8() const { return s_; }

  friend bool operator==(const StringName& a, const StringName& b) { return a.s_ == b.s_; }

 private:
  std::string s_;
};

}  // namespace engine
