/*
 * Checks a program's single argument as a web address by its characters alone, and reads an on/off
 * setting. check_command_line leans on url_scheme for the syntax and then looks at the scheme;
 * whatever it refuses gets the same usage text.
 */
#include "login/command_line.hpp"

namespace login {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Unreserved, general and sub-delimiters of an address; "%" and "#" are
// checked apart.
bool is_plain_url_char(char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case ':': case '/': case '?': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

// The result is a view into text, so it lives no longer than that.
std::optional<std::string_view> url_scheme(std::string_view text) {
  const size_t colon = text.find(':');
  // The scheme starts with a letter and isn't empty; :x and 1a:x are refused.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  bool fragment = false;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // i + 2 must be a valid index, so a % with fewer than two characters after it is refused.
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return std::nullopt;
      i += 2;
    } else if (c == '#') {
      if (fragment) return std::nullopt;
      fragment = true;
    } else if (!is_plain_url_char(c)) {
      return std::nullopt;
    }
  }
  return text.substr(0, colon);
}

std::expected<std::string, std::string> check_command_line(int argc, const char* const* argv) {
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) return std::unexpected(std::string(kUsage));
  const std::string_view address = argv[1];
  const auto scheme = url_scheme(address);
  // A case-sensitive prefix test: https passes, HTTP doesn't.
  if (!scheme || !scheme->starts_with("http")) return std::unexpected(std::string(kUsage));
  return std::string(address);
}

// Only the exact text 1 counts; null, 10 and true give false.
bool private_session(const char* value) {
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace login
