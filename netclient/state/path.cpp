#include "netclient/state/path.hpp"

#include <algorithm>
#include <limits>

namespace state {
namespace {

// The value a segment names in the object under `id`; null when it names
// nothing.
const schema::Val* step(const schema::Decoder& d, uint32_t id, std::string_view segment) {
  const schema::Obj* o = d.obj(id);
  if (o == nullptr) return nullptr;
  if (std::holds_alternative<schema::Structure>(*o)) return d.field(id, segment);
  if (const auto* m = std::get_if<schema::MapObj>(o)) return m->entries.find(std::string(segment));
  const auto& items = std::get<schema::ArrayObj>(*o).items;
  const auto index = parse_index(segment);
  if (!index || *index >= items.size()) return nullptr;
  const auto& item = items[static_cast<size_t>(*index)];
  return item ? &*item : nullptr;
}

}  // namespace

std::optional<uint64_t> parse_index(std::string_view segment) noexcept {
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  if (segment.empty()) return std::nullopt;
  uint64_t n = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (const char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (n > (kMax - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<Found> walk(const schema::Decoder& d, std::string_view session_id, std::string_view path) {
  uint32_t current = 0;
  const json::Value* prim = nullptr;
  size_t pos = 0;
  while (pos <= path.size()) {
    const size_t end = std::min(path.find('/', pos), path.size());
    std::string_view segment = path.substr(pos, end - pos);
    pos = end + 1;
    if (segment.empty()) continue;
    // A primitive ends the walk: nothing may follow it but empty segments.
    if (prim != nullptr) return std::nullopt;
    if (segment == "@me") segment = session_id;
    const schema::Val* v = step(d, current, segment);
    if (v == nullptr) return std::nullopt;
    if (const schema::Ref* r = schema::as_ref(*v)) {
      current = r->id;
    } else {
      prim = schema::as_prim(*v);
    }
  }
  if (prim != nullptr) return Found(prim);
  // A reference to an object that is not (or no longer) in the state still
  // counts: it renders as null and has a signature of its own.
  return Found(schema::Ref{current});
}

std::optional<json::Value> value(const schema::Decoder& d, std::string_view session_id, std::string_view path) {
  const auto found = walk(d, session_id, path);
  if (!found) return std::nullopt;
  if (const auto* r = std::get_if<schema::Ref>(&*found)) return d.to_json(r->id);
  return json::Value(*std::get<const json::Value*>(*found));
}

uint64_t patches(const schema::Decoder* d) noexcept { return d ? d->decodes : 0; }

std::string rules(const schema::Decoder* d) { return d ? d->str(0, "rules").value_or(std::string()) : std::string(); }

}  // namespace state
