// json::parse and json::write over the pull reader.
#include <charconv>
#include <cmath>

#include "json/reader.hpp"
#include "json/value.hpp"

namespace json {
namespace {

// Parsing looks at the next token, reads that value and calls itself for array items and object
// members, while writing walks the finished tree the same way and appends to one string. A failed
// read only returns false up through the calls; the message stays in the Reader, where parse picks
// it up. The kind of a number survives the round trip: integers are kept apart from floats when
// read, and a finite float is written so that it can't be taken for an integer.
bool read_value(Reader& r, Value& out) {
  switch (r.peek()) {
    case Token::End:
    case Token::Invalid:
      return r.skip_value();  // reports the missing or invalid value
    case Token::Null:
      out = Value();
      return r.read_null();
    case Token::True:
    case Token::False: {
      bool b = false;
      if (!r.read_bool(b)) return false;
      out = Value(b);
      return true;
    }
    case Token::Number: {
      Number n;
      if (!r.read_number(n)) return false;
      // Integers that fit 64 bits stay integers; "-0" keeps its sign as a
      // float, like every other token.
      if (n.integer && !n.negative) {
        if (const auto u = to_u64(n)) {
          out = Value(*u);
          return true;
        }
      } else if (n.integer) {
        if (const auto i = to_i64(n); i && *i != 0) {
          out = Value(*i);
          return true;
        }
      }
      // Reached by non-integer tokens, by -0 and by integers outside 64 bits: 18446744073709551616
      // (2^64) becomes a double.
      const auto d = to_double(n);
      if (!d) return r.fail("number out of range");
      out = Value(*d);
      return true;
    }
    case Token::String: {
      std::string_view s;
      if (!r.read_string(s)) return false;
      out = Value(std::string(s));
      return true;
    }
    case Token::Array: {
      if (!r.begin_array()) return false;
      Array items;
      for (bool first = true;;) {
        const Step s = r.next_element(first);
        // This break leaves the loop, not the switch, so the finished array is still stored below.
        if (s == Step::End) break;
        if (s == Step::Error) return false;
        items.emplace_back();
        // The item is filled in place. The nested call grows only its own arrays, so the reference
        // to the last item stays valid.
        if (!read_value(r, items.back())) return false;
      }
      out = Value(std::move(items));
      return true;
    }
    case Token::Object: {
      if (!r.begin_object()) return false;
      Object members;
      std::string_view key;
      for (bool first = true;;) {
        const Step s = r.next_key(first, key);
        if (s == Step::End) break;
        if (s == Step::Error) return false;
        // The key is only a view, so it is copied before the nested read moves the reader on.
        std::string k(key);
        Value v;
        if (!read_value(r, v)) return false;
        // A repeated key keeps its first place and takes the last value.
        members.insert_or_assign(std::move(k), std::move(v));
      }
      out = Value(std::move(members));
      return true;
    }
  }
  return false;
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no infinities or NaN (as JavaScript writes them)
    return;
  }
  char buf[32];
  // The shortest text that reads back to the same double takes at most 24 characters, as in
  // -1.7976931348623157e+308, so the buffer can't run out.
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  out += text;
  // 3.0 comes out of to_chars as "3", which would read back as an integer; it becomes "3.0", while
  // "1e+22" stays as it is.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  Reader r(text);
  Value v;
  if (!read_value(r, v) || !r.finish()) return std::unexpected(r.error());
  return v;
}

// Appends to out and never clears it, which lets nested values share the string and callers put
// text before it.
void write_to(std::string& out, const Value& v, Escapes escapes) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Value::Kind::UInt: {
      // The longest 64-bit integers take 20 characters, sign included, so the conversion can't
      // fail here or in the signed case.
      char buf[24];
      const auto res = std::to_chars(buf, buf + sizeof buf, v.as_uint());
      out.append(buf, res.ptr);
      return;
    }
    case Value::Kind::Int: {
      char buf[24];
      const auto res = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, res.ptr);
      return;
    }
    case Value::Kind::Float: write_double(out, v.as_double()); return;
    case Value::Kind::String: append_quoted(out, v.as_string(), escapes); return;
    case Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_to(out, item, escapes);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(out, key, escapes);
        out.push_back(':');
        write_to(out, item, escapes);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string write(const Value& v, Escapes escapes) {
  std::string out;
  write_to(out, v, escapes);
  return out;
}

}  // namespace json
