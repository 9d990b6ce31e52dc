// Storage of the shared containers: Array, Dictionary, Set.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/values/Exception.h"
#include "platform/values/Value.h"
#include "platform/values/internal/SharedNull.h"

namespace platform {

namespace {

using values_internal::sharedNull;

// Raises a range exception with text such as "*** -[Array objectAtIndex:]: index 5 beyond bounds
// [0 .. 3)" for index 5 on three items. [[noreturn]] lets callers skip a return after it.
[[noreturn]] void outOfRange(const char* what, size_t index, size_t size) {
  Exception::raise(Exception::kRangeException, std::string("*** ") + what + ": index " + std::to_string(index) +
                                                   " beyond bounds [0 .. " + std::to_string(size) + ")");
}

// Dictionaries up to this size are searched linearly; beyond it a hash index
// is kept beside the ordered entries.
constexpr size_t kIndexThreshold = 8;

}  // namespace

// ---------------------------------------------------------------------------
// Array

struct Array::Impl {
  std::vector<Value> items;
};

// Each constructor allocates a fresh Impl, so a new Array never shares storage with another one.
Array::Array() : m_impl(std::make_shared<Impl>()) {}
Array::Array(std::initializer_list<Value> items) : m_impl(std::make_shared<Impl>()) {
  m_impl->items.assign(items.begin(), items.end());
}
Array::Array(std::vector<Value> items) : m_impl(std::make_shared<Impl>()) { m_impl->items = std::move(items); }

size_t Array::size() const { return m_impl->items.size(); }
bool Array::empty() const { return m_impl->items.empty(); }
const Value& Array::operator[](size_t index) const { return at(index); }
// Unlike get, this raises a range exception for index >= size, and operator[] goes through here as
// well.
const Value& Array::at(size_t index) const {
  if (index >= m_impl->items.size()) {
    outOfRange("-[Array objectAtIndex:]", index, m_impl->items.size());
  }
  return m_impl->items[index];
}
Value& Array::at(size_t index) {
  if (index >= m_impl->items.size()) {
    outOfRange("-[Array objectAtIndex:]", index, m_impl->items.size());
  }
  return m_impl->items[index];
}
// An out-of-range index yields a default Value instead of raising.
Value Array::get(size_t index) const { return index < m_impl->items.size() ? m_impl->items[index] : Value(); }
void Array::append(Value value) { m_impl->items.push_back(std::move(value)); }
void Array::insert(size_t index, Value value) {
  // index == size is allowed and appends, while size + 1 raises.
  if (index > m_impl->items.size()) {
    outOfRange("-[Array insertObject:atIndex:]", index, m_impl->items.size());
  }
  m_impl->items.insert(m_impl->items.begin() + static_cast<ptrdiff_t>(index), std::move(value));
}
// Going through at means an out-of-range set raises, with the objectAtIndex text.
void Array::set(size_t index, Value value) { at(index) = std::move(value); }
void Array::removeAt(size_t index) {
  if (index >= m_impl->items.size()) {
    outOfRange("-[Array removeObjectAtIndex:]", index, m_impl->items.size());
  }
  // Items after the removed one move down by one position.
  m_impl->items.erase(m_impl->items.begin() + static_cast<ptrdiff_t>(index));
}
void Array::clear() { m_impl->items.clear(); }
void Array::reserve(size_t n) { m_impl->items.reserve(n); }
Array::const_iterator Array::begin() const { return m_impl->items.begin(); }
Array::const_iterator Array::end() const { return m_impl->items.end(); }
const std::vector<Value>& Array::items() const { return m_impl->items; }
// The copy is made through Value::copy, and the Array is then taken back out of the result.
Array Array::copy() const { return *Value(*this).copy().asArray(); }
// True only when both handles point at the same Impl.
bool Array::sameStorage(const Array& other) const { return m_impl == other.m_impl; }

// ---------------------------------------------------------------------------
// Dictionary

// The hash index holds positions into `entries`, so each key is stored once;
// the functors look the key up through the owning Impl.
struct Dictionary::Impl {
  // The string_view overload hashes a lookup key, while the size_t overload returns the hash
  // stored for that position. Both values come from std::hash<string_view>, so they match for
  // equal keys. is_transparent lets index.find take a string_view directly.
  struct PositionHash {
    using is_transparent = void;
    const Impl* owner;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    size_t operator()(size_t at) const { return owner->hashes[at]; }
  };
  // Each side, a string_view or a position, is turned into key text before comparing.
  struct PositionEqual {
    using is_transparent = void;
    const Impl* owner;
    std::string_view key(std::string_view k) const { return k; }
    std::string_view key(size_t at) const { return owner->entries[at].first; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return key(a) == key(b);
    }
  };

  // Entries stay in insertion order. Overwriting a key keeps its original position.
  std::vector<Entry> entries;
  std::vector<size_t> hashes;                                     // key hashes by position, kept while indexed
  std::unordered_set<size_t, PositionHash, PositionEqual> index;  // empty while small

  // Both functors hold this Impl's address, so the index only works while it is owned by this same
  // Impl.
  Impl() : index(0, PositionHash{this}, PositionEqual{this}) {}
  // Copying is deleted because a copied index would still read the source Impl's entries and
  // hashes.
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // A non-empty index is the only flag. Every dictionary with more than eight entries is indexed.
  bool indexed() const { return !index.empty(); }

  // The indexed path uses the transparent find. Otherwise at most eight entries are scanned in
  // order.
  std::optional<size_t> position(std::string_view key) const {
    if (indexed()) {
      auto it = index.find(key);
      return it == index.end() ? std::nullopt : std::optional<size_t>(*it);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].first == key) {
        return i;
      }
    }
    return std::nullopt;
  }

  // At eight or fewer entries, both containers are left empty, which switches lookups back to the
  // linear scan. Removing the ninth entry therefore drops the index.
  void rebuildIndex() {
    index.clear();
    hashes.clear();
    if (entries.size() <= kIndexThreshold) {
      return;
    }
    hashes.reserve(entries.capacity());
    // hashes must be complete before any index.insert, because PositionHash reads hashes[at] while
    // inserting.
    for (const Entry& e : entries) {
      hashes.push_back(std::hash<std::string_view>{}(e.first));
    }
    index.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      index.insert(i);
    }
  }

  // Setting an existing key replaces its value in place. A new key is appended at the end.
  void set(std::string key, Value value) {
    if (std::optional<size_t> at = position(key)) {
      entries[*at].second = std::move(value);
      return;
    }
    entries.emplace_back(std::move(key), std::move(value));
    if (indexed()) {
      // The hash is pushed before the position is inserted, so PositionHash finds it.
      hashes.push_back(std::hash<std::string_view>{}(entries.back().first));
      index.insert(entries.size() - 1);
    } else if (entries.size() > kIndexThreshold) {
      rebuildIndex();
    }
  }
};

Dictionary::Dictionary() : m_impl(std::make_shared<Impl>()) {}
// Duplicate keys collapse through Impl::set: {{"a", 1}, {"a", 2}} gives one entry "a" with value 2
// in the first position.
Dictionary::Dictionary(std::initializer_list<Entry> entries) : m_impl(std::make_shared<Impl>()) {
  for (const Entry& e : entries) {
    m_impl->set(e.first, e.second);
  }
}
// This has no Impl. Reads behave as empty until the first write makes storage() allocate one.
Dictionary Dictionary::withoutStorage() { return Dictionary(NoStorage{}); }

namespace {

// The entries of a dictionary without storage.
const std::vector<Dictionary::Entry>& noEntries() {
  // The vector is allocated once and never deleted, so begin() and end() on a storageless
  // dictionary always point into a live empty range.
  static const std::vector<Dictionary::Entry>* const none = new std::vector<Dictionary::Entry>();
  return *none;
}

}  // namespace

// A missing Impl counts as empty.
size_t Dictionary::size() const { return m_impl ? m_impl->entries.size() : 0; }
bool Dictionary::empty() const { return !m_impl || m_impl->entries.empty(); }
bool Dictionary::contains(std::string_view key) const { return find(key) != nullptr; }
const Value* Dictionary::find(std::string_view key) const {
  std::optional<size_t> at = position(key);
  return at ? &m_impl->entries[*at].second : nullptr;
}
Value* Dictionary::find(std::string_view key) {
  std::optional<size_t> at = position(key);
  return at ? &m_impl->entries[*at].second : nullptr;
}
Value Dictionary::get(std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : Value();
}
// A missing key returns a reference to the shared null value. Nothing is inserted, unlike
// std::map's operator[].
const Value& Dictionary::operator[](std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : sharedNull();
}
std::optional<size_t> Dictionary::position(std::string_view key) const {
  return m_impl ? m_impl->position(key) : std::nullopt;
}
// Every write path goes through here, so storage is allocated on first use.
Dictionary::Impl& Dictionary::storage() {
  if (!m_impl) {
    m_impl = std::make_shared<Impl>();
  }
  return *m_impl;
}
void Dictionary::set(std::string key, Value value) { storage().set(std::move(key), std::move(value)); }
bool Dictionary::remove(std::string_view key) {
  std::optional<size_t> at = position(key);
  if (!at) {
    return false;
  }
  // Erasing shifts the positions of later entries, so an existing index is rebuilt rather than
  // patched.
  m_impl->entries.erase(m_impl->entries.begin() + static_cast<ptrdiff_t>(*at));
  if (m_impl->indexed()) {
    m_impl->rebuildIndex();
  }
  return true;
}
size_t Dictionary::removeIf(const std::function<bool(const Entry&)>& drop) {
  if (!m_impl) {
    return 0;
  }
  const size_t before = m_impl->entries.size();
  // std::erase_if keeps the surviving entries in their order.
  std::erase_if(m_impl->entries, drop);
  const size_t removed = before - m_impl->entries.size();
  // The index is rebuilt only when something was removed and an index existed. It may drop back to
  // a linear scan.
  if (removed > 0 && m_impl->indexed()) {
    m_impl->rebuildIndex();
  }
  return removed;
}
void Dictionary::clear() {
  if (!m_impl) {
    return;
  }
  // The Impl itself is kept, so handles that share it still share it, now empty.
  m_impl->entries.clear();
  m_impl->index.clear();
  m_impl->hashes.clear();
}
void Dictionary::reserve(size_t n) { storage().entries.reserve(n); }
std::vector<std::string> Dictionary::keys() const {
  std::vector<std::string> result;
  result.reserve(size());
  // Keys come out in entry order, which is insertion order.
  for (const Entry& e : *this) {
    result.push_back(e.first);
  }
  return result;
}
Dictionary::const_iterator Dictionary::begin() const { return m_impl ? m_impl->entries.begin() : noEntries().begin(); }
Dictionary::const_iterator Dictionary::end() const { return m_impl ? m_impl->entries.end() : noEntries().end(); }
Dictionary Dictionary::copy() const {
  if (!m_impl) {
    // A storageless dictionary stays storageless in the copy.
    return *this;
  }
  // Plain values (the usual parameters) are copied as they are; containers
  // go through the copier, which keeps their sharing and cycles.
  const auto holdsContainer = [](const Entry& e) {
    const ValueType type = e.second.type();
    return type == ValueType::Array || type == ValueType::Dictionary || type == ValueType::Set;
  };
  // One container entry is enough to send the whole dictionary through Value::copy.
  if (std::any_of(m_impl->entries.begin(), m_impl->entries.end(), holdsContainer)) {
    return *Value(*this).copy().asDictionary();
  }
  Dictionary out;
  // The entries are copied into out's own Impl, and then out builds its own index, whose functors
  // point at out.
  out.m_impl->entries = m_impl->entries;
  out.m_impl->rebuildIndex();
  return out;
}
// Unlike Array and Set, two storageless dictionaries never report shared storage, not even with
// each other.
bool Dictionary::sameStorage(const Dictionary& other) const { return m_impl && m_impl == other.m_impl; }

// ---------------------------------------------------------------------------
// Set

struct Set::Impl {
  std::vector<Value> items;
  // Several positions can share one hash, so a hash match alone does not prove equality.
  std::unordered_multimap<size_t, size_t> byHash;  // hash -> position in items

  // Only the bucket for this hash is scanned, and each candidate is confirmed with Value's ==.
  std::optional<size_t> position(const Value& value, size_t hash) const {
    auto range = byHash.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
      if (items[it->second] == value) {
        return it->second;
      }
    }
    return std::nullopt;
  }
};

Set::Set() : m_impl(std::make_shared<Impl>()) {}
Set::Set(std::initializer_list<Value> items) : m_impl(std::make_shared<Impl>()) {
  for (const Value& v : items) {
    // Duplicates in the list are kept once, at the position of their first occurrence.
    insert(v);
  }
}

size_t Set::size() const { return m_impl->items.size(); }
bool Set::empty() const { return m_impl->items.empty(); }
bool Set::contains(const Value& value) const { return m_impl->position(value, value.hash()).has_value(); }
bool Set::insert(Value value) {
  size_t h = value.hash();
  // An equal value already present leaves the set unchanged and returns false.
  if (m_impl->position(value, h)) {
    return false;
  }
  m_impl->items.push_back(std::move(value));
  // The new position is the last index of items, and it is recorded under the value's hash.
  m_impl->byHash.emplace(h, m_impl->items.size() - 1);
  return true;
}
bool Set::remove(const Value& value) {
  std::optional<size_t> at = m_impl->position(value, value.hash());
  if (!at) {
    return false;
  }
  // Erasing shifts every later position down, so the whole hash map is rebuilt, rehashing each
  // remaining item.
  m_impl->items.erase(m_impl->items.begin() + static_cast<ptrdiff_t>(*at));
  m_impl->byHash.clear();
  for (size_t i = 0; i < m_impl->items.size(); ++i) {
    m_impl->byHash.emplace(m_impl->items[i].hash(), i);
  }
  return true;
}
void Set::clear() {
  m_impl->items.clear();
  m_impl->byHash.clear();
}
Set::const_iterator Set::begin() const { return m_impl->items.begin(); }
Set::const_iterator Set::end() const { return m_impl->items.end(); }
const std::vector<Value>& Set::items() const { return m_impl->items; }
// The copy is made through Value::copy, like Array::copy.
Set Set::copy() const { return *Value(*this).copy().asSet(); }
bool Set::sameStorage(const Set& other) const { return m_impl == other.m_impl; }

}  // namespace platform
