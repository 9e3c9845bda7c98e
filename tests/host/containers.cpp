/*
 * Gives Dictionary and Array handles their shared, reference-counted storage and serves the
 * interface functions that reach into it. Copying a handle shares its node, so a change made
 * through one copy shows in the others, while duplicate builds a separate node. The served
 * dictionary functions check the pointers they get, then go through Node::find to look a key up or
 * Node::at to insert it when absent. A refused access is reported through error() and answered
 * with null, 0 or an untouched output. serve_containers enters the functions in the table by name.
 */
#include "tests/host/containers.hpp"

#include <fmt/format.h>

namespace host::detail {

// ---- Dictionary ----

Dictionary::Dictionary() : node_(new Node) { ++tally().values; }

// A handle without a node copies to one without a node. The tally stays as it is, since it counts
// nodes and not handles.
Dictionary::Dictionary(const Dictionary& o) noexcept : node_(o.node_) {
  if (node_) ++node_->refs;
}

// Only the last handle frees the node. Freeing it destroys the values inside, and nested
// containers may lower the same tally on their way out.
Dictionary::~Dictionary() {
  if (node_ && --node_->refs == 0) {
    delete node_;
    --tally().values;
  }
}

Variant* Dictionary::Node::find(const Variant& key) {
  // Different keys can share a hash, so equal() decides among the candidates. The result points
  // into the heap-allocated entry, not into the vector, and so survives growth of the vector.
  const auto [first, last] = index.equal_range(hash(key));
  for (auto it = first; it != last; ++it) {
    Entry& e = *entries[it->second];
    if (equal(e.first, key)) return &e.second;
  }
  return nullptr;
}

Variant& Dictionary::Node::at(const Variant& key) {
  if (Variant* v = find(key)) return *v;
  // The size is read before the push, so it is the position the new entry is about to take: with
  // three entries present, the index gets 3.
  index.emplace(hash(key), entries.size());
  entries.push_back(std::make_unique<Entry>(key, Variant()));
  return entries.back()->second;
}

bool Dictionary::Node::erase(const Variant& key) {
  const Variant* v = find(key);
  if (!v) return false;
  // find() gives an address, not a position, so the list is scanned for the entry that owns it.
  // The scan ends because v came from this list.
  std::size_t pos = 0;
  while (&entries[pos]->second != v) ++pos;
  // The entry dies last: releasing its values may run the library's code.
  std::unique_ptr<Entry> gone = std::move(entries[pos]);
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(pos));
  // Entries behind the erased one move down by one, which makes their stored positions stale, so
  // the whole index is rebuilt. Erasing the first of a, b, c leaves b at 0 and c at 1.
  index.clear();
  for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(hash(entries[i]->first), i);
  return true;
}

void Dictionary::Node::clear() {
  // The old entries die when this returns, after the list and the index are both empty, so code
  // run by releasing a value meets an empty dictionary.
  auto gone = std::move(entries);
  entries.clear();
  index.clear();
}

Dictionary duplicate(const Dictionary& d) {
  Dictionary out;
  for (const auto& e : d.node().entries)
    out.node().entries.push_back(std::make_unique<Dictionary::Node::Entry>(*e));
  // The entries were copied in order, so the positions in the old index hold for the new list too.
  out.node().index = d.node().index;
  return out;
}

// ---- Array ----

Array::Array() : node_(new Node) { ++tally().values; }

Array::Array(const Array& o) noexcept : node_(o.node_) {
  if (node_) ++node_->refs;
}

Array::~Array() {
  if (node_ && --node_->refs == 0) {
    delete node_;
    --tally().values;
  }
}

std::vector<Variant>& Array::items() const { return node_->items; }

Array duplicate(const Array& a) {
  Array out;
  // Copies the elements one by one; a container held as an element is still shared with the
  // original.
  out.items() = a.items();
  return out;
}

// ---- interface ----
namespace {

Variant* array_element(const void* self, gde::GDExtensionInt i, const char* where) {
  if (!self) {
    error(fmt::format("{}: null Array", where));
    return nullptr;
  }
  auto& items = static_cast<const Array*>(self)->items();
  // With three elements, 0 to 2 pass, while 3 and -1 are refused. The sign is tested before the
  // cast to unsigned.
  if (i < 0 || static_cast<uint64_t>(i) >= items.size()) {
    error(fmt::format("{}: index {} out of range (size {})", where, i, items.size()));
    return nullptr;
  }
  // Points into the vector itself, so unlike a dictionary value it goes stale once the array
  // reallocates.
  return &items[static_cast<std::size_t>(i)];
}

void* array_operator_index(void* self, gde::GDExtensionInt i) {
  return array_element(self, i, "array_operator_index");
}

void* array_operator_index_const(const void* self, gde::GDExtensionInt i) {
  return array_element(self, i, "array_operator_index_const");
}

Dictionary::Node* dictionary(const void* self, const char* where) {
  if (!self) error(fmt::format("{}: null Dictionary", where));
  // A const handle still gives a mutable node, which lets the const and non-const functions share
  // this helper.
  return self ? &static_cast<const Dictionary*>(self)->node() : nullptr;
}

void* dictionary_operator_index(void* self, const void* key) {
  constexpr const char* kWhere = "dictionary_operator_index";
  Dictionary::Node* d = dictionary(self, kWhere);
  if (!d || !valid_variant(key, kWhere)) return nullptr;
  return &d->at(Variant::at(key));
}

// The engine's const form never inserts: a missing key is an error.
void* dictionary_operator_index_const(const void* self, const void* key) {
  constexpr const char* kWhere = "dictionary_operator_index_const";
  Dictionary::Node* d = dictionary(self, kWhere);
  if (!d || !valid_variant(key, kWhere)) return nullptr;
  const Variant* v = d->find(Variant::at(key));
  if (!v) {
    error(fmt::format("{}: no key {}", kWhere, encode_utf8(stringify(Variant::at(key)))));
    return nullptr;
  }
  return const_cast<Variant*>(v);
}

void keyed_set(void* base, const void* key, const void* value) {
  constexpr const char* kWhere = "Dictionary keyed setter";
  Dictionary::Node* d = dictionary(base, kWhere);
  if (!d || !valid_variant(key, kWhere) || !valid_variant(value, kWhere)) return;
  // The value is copied before at() touches the dictionary. A new key gets a nil entry there,
  // overwritten at once by the move.
  Variant v = Variant::at(value);
  d->at(Variant::at(key)) = std::move(v);
}

void keyed_get(const void* base, const void* key, void* r_value) {
  constexpr const char* kWhere = "Dictionary keyed getter";
  Dictionary::Node* d = dictionary(base, kWhere);
  // The result is assigned, not constructed, so r_value must already hold a Variant; it keeps its
  // value when the key is missing.
  if (!d || !valid_variant(key, kWhere) || !valid_variant(r_value, kWhere)) return;
  const Variant* v = d->find(Variant::at(key));
  if (!v) {
    error(fmt::format("{}: no key {}", kWhere, encode_utf8(stringify(Variant::at(key)))));
    return;
  }
  Variant::at(r_value) = *v;
}

uint32_t keyed_check(const void* base, const void* key) {
  constexpr const char* kWhere = "Dictionary keyed checker";
  Dictionary::Node* d = dictionary(base, kWhere);
  // Tests whether an entry exists, not what it holds, so a key stored with nil counts as present.
  return d && valid_variant(key, kWhere) && d->find(Variant::at(key)) ? 1 : 0;
}

// Picks the accessor for a type. F is a template argument, so each accessor gets its own guarded
// wrapper, and the thread is checked again whenever the returned pointer is called.
template <typename Fn, auto F>
Fn for_dictionary(const char* where, Type t) {
  if (t == kDictionary) return guarded<Fn, F>();
  error(fmt::format("{}: type {} is not served", where, type_name(t)));
  return nullptr;
}

gde::GDExtensionPtrKeyedSetter variant_get_ptr_keyed_setter(Type t) {
  return for_dictionary<gde::GDExtensionPtrKeyedSetter, &keyed_set>("variant_get_ptr_keyed_setter",
                                                                    t);
}
gde::GDExtensionPtrKeyedGetter variant_get_ptr_keyed_getter(Type t) {
  return for_dictionary<gde::GDExtensionPtrKeyedGetter, &keyed_get>("variant_get_ptr_keyed_getter",
                                                                    t);
}
gde::GDExtensionPtrKeyedChecker variant_get_ptr_keyed_checker(Type t) {
  return for_dictionary<gde::GDExtensionPtrKeyedChecker, &keyed_check>(
      "variant_get_ptr_keyed_checker", t);
}

}  // namespace

// The signature type named in each entry is compared with the function's own at compile time, so a
// mismatch fails the build before the cast to the table's pointer type.
void serve_containers(Table& t) {
  serve<gde::GDExtensionInterfaceArrayOperatorIndex, &array_operator_index>(t,
                                                                            "array_operator_index");
  serve<gde::GDExtensionInterfaceArrayOperatorIndexConst, &array_operator_index_const>(
      t, "array_operator_index_const");
  serve<gde::GDExtensionInterfaceDictionaryOperatorIndex, &dictionary_operator_index>(
      t, "dictionary_operator_index");
  serve<gde::GDExtensionInterfaceDictionaryOperatorIndexConst, &dictionary_operator_index_const>(
      t, "dictionary_operator_index_const");
  serve<gde::GDExtensionInterfaceVariantGetPtrKeyedSetter, &variant_get_ptr_keyed_setter>(
      t, "variant_get_ptr_keyed_setter");
  serve<gde::GDExtensionInterfaceVariantGetPtrKeyedGetter, &variant_get_ptr_keyed_getter>(
      t, "variant_get_ptr_keyed_getter");
  serve<gde::GDExtensionInterfaceVariantGetPtrKeyedChecker, &variant_get_ptr_keyed_checker>(
      t, "variant_get_ptr_keyed_checker");
}

}  // namespace host::detail
