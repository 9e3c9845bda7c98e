/*
 * Reads single JSON values for the record decoder and words its errors. The number, boolean and
 * text readers peek at the token first, so a wrong type is reported before anything is read. On
 * failure a reader returns false and leaves the message in the json::Reader, where decode_text
 * picks it up.
 */
#include "tables/decode.hpp"

#include <limits>

namespace tables {
namespace decoding {
namespace {

// Shared by the u32 and u16 readers. A number has to be an integer, then convert to u64, then fit
// U: 70000 passes for u32 but exceeds the 65535 of u16 and fails. out is written after the last
// check, so a failure leaves it unchanged.
template <class U>
bool read_unsigned(json::Reader& r, U& out, std::string_view what) {
  if (r.peek() != json::Token::Number) return r.fail_type(what);
  json::Number n;
  if (!r.read_number(n)) return false;
  if (!n.integer)
    return r.fail("invalid type: " + json::Reader::describe(n) + ", expected " + std::string(what));
  const auto v = json::to_u64(n);
  if (!v || *v > std::numeric_limits<U>::max()) return r.fail_value(n, what);
  out = static_cast<U>(*v);
  return true;
}

}  // namespace

bool read_f64(json::Reader& r, double& out) {
  if (r.peek() != json::Token::Number) return r.fail_type("f64");
  json::Number n;
  if (!r.read_number(n)) return false;
  const auto d = json::to_double(n);
  if (!d) return r.fail("number out of range");
  out = *d;
  return true;
}

bool read_u32(json::Reader& r, uint32_t& out) { return read_unsigned(r, out, "u32"); }
bool read_u16(json::Reader& r, uint16_t& out) { return read_unsigned(r, out, "u16"); }

bool read_bool(json::Reader& r, bool& out) {
  const json::Token t = r.peek();
  if (t != json::Token::True && t != json::Token::False) return r.fail_type("a boolean");
  return r.read_bool(out);
}

bool read_text(json::Reader& r, std::string& out) {
  if (r.peek() != json::Token::String) return r.fail_type("a string");
  std::string_view s;
  if (!r.read_string(s)) return false;
  // Copied because the view is good only until the reader's next string.
  out.assign(s);
  return true;
}

bool read_enum_entry(json::Reader& r, EnumEntry& out) {
  static constexpr const char* kNoVariant = "data did not match any variant of untagged enum EnumEntry";
  const json::Token t = r.peek();
  if (t == json::Token::Number) {
    json::Number n;
    if (!r.read_number(n)) return false;
    const auto v = json::to_u64(n);
    if (!v || *v > std::numeric_limits<uint32_t>::max()) return r.fail(kNoVariant);
    out.value = static_cast<uint32_t>(*v);
    return true;
  }
  if (t == json::Token::String) {
    std::string_view s;
    if (!r.read_string(s)) return false;
    out.value = std::string(s);
    return true;
  }
  // The value is read to its end first, so malformed JSON inside it reports its own error instead
  // of the mismatch.
  if (!r.skip_value()) return false;
  return r.fail(kNoVariant);
}

// Wording depends on the number of keys: one gives "expected a", two "expected a or b", three
// "expected one of a, b, c", with each name in backquotes.
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  std::string out = "unknown field `";
  out.append(key);
  out += "`, ";
  const auto quoted = [&out](std::string_view k) {
    out += '`';
    out.append(k);
    out += '`';
  };
  if (keys.empty()) return out + "there are no fields";
  out += "expected ";
  if (keys.size() == 2) {
    quoted(keys[0]);
    out += " or ";
    quoted(keys[1]);
    return out;
  }
  if (keys.size() > 2) out += "one of ";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    quoted(keys[i]);
  }
  return out;
}

std::string struct_expectation(std::string_view name) { return "struct " + std::string(name); }

std::string length_expectation(std::string_view name, size_t members) {
  return "struct " + std::string(name) + " with " + std::to_string(members) +
         (members == 1 ? " element" : " elements");
}

}  // namespace decoding

std::string misfit_message(std::string_view name, std::string_view error) {
  return "tables/data/" + std::string(name) + ".json doesn't fit its struct: " + std::string(error);
}

}  // namespace tables
