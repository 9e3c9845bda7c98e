// What zelk-login takes from outside: its command line (one sign-in page
// address), the private-session switch in its environment, and the syntax
// check of addresses shared by the command line and the callback.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace login {

// The only line of usage help, written on a bad command line.
inline constexpr std::string_view kUsage = "usage: zelk-login <sign-in page url>";

// The scheme of the callback address that ends the sign-in.
inline constexpr std::string_view kCallbackScheme = "zelkauth";

// The environment variable that asks for a private web session.
inline constexpr const char* kEphemeralVariable = "ZELK_LOGIN_EPHEMERAL";

// The scheme of `text` when it is a well-formed absolute address: a scheme
// (a letter, then letters, digits, "+", "-" or "."), a colon, and a rest made
// only of the characters an address may hold (ASCII letters and digits,
// "-._~:/?#[]@!$&'()*+,;=", "%" with two hexadecimal digits, at most one "#").
// Anything else, spaces, control characters and non-ASCII bytes included, is
// no address: nullopt. The scheme keeps its case.
std::optional<std::string_view> url_scheme(std::string_view text);

// The sign-in page address from the whole command line (argv[0] included):
// exactly one argument that is an address whose scheme begins with "http"
// (so "http", "https" and any longer scheme with that prefix). Otherwise the
// usage line.
std::expected<std::string, std::string> check_command_line(int argc, const char* const* argv);

// True (a private web session sharing no cookies with the user's browser)
// only when the variable's value is exactly "1"; unset or anything else gives
// the shared session.
bool private_session(const char* value);

}  // namespace login
