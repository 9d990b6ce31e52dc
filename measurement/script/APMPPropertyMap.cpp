/*
 * Stores names and values as entries in a vector, in first-store order, and adds a hash index from
 * name to position once more than kIndexThreshold (8) names exist. Every look-up goes through
 * findEntry. Stores and removals first check the immutability of the map and of the entry, and
 * they pass replaced values to APMPReleaseLater instead of freeing them in place. footprint and
 * markValues feed the collector's measurement and mark.
 */
#include "measurement/script/APMPPropertyMap.h"

#include "measurement/script/APMPMarker.h"
#include "measurement/script/APMPUndefinedValue.h"
#include "measurement/script/internal/APMPMemoryCharge.h"
#include "measurement/script/internal/APMPRelease.h"

// Going through clear means a destroyed map also defers the release of its values.
APMPPropertyMap::~APMPPropertyMap() { clear(); }

const APMPPropertyMap::Entry* APMPPropertyMap::findEntry(const std::u16string& name) const {
  // The index is non-empty exactly when more than 8 entries exist, so the scan below covers at
  // most 8 names.
  if (!m_index.empty()) {
    auto found = m_index.find(name);
    return found == m_index.end() ? nullptr : &m_entries[found->second];
  }
  for (const Entry& entry : m_entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

APMPPropertyMap::Entry* APMPPropertyMap::findEntry(const std::u16string& name) {
  // The const overload does the search; the pointer it returns points into m_entries, which a
  // non-const caller may then change.
  return const_cast<Entry*>(static_cast<const APMPPropertyMap*>(this)->findEntry(name));
}

const APMPValuePtr* APMPPropertyMap::find(const std::u16string& name) const {
  const Entry* entry = findEntry(name);
  return entry == nullptr ? nullptr : &entry->value;
}

APMPValuePtr APMPPropertyMap::valueForName(const std::u16string& name) const {
  const Entry* entry = findEntry(name);
  return entry == nullptr ? APMPUndefined() : entry->value;
}

void APMPPropertyMap::store(APMPValuePtr value, const std::u16string& name, bool immutable) {
  if (m_immutable) return;
  if (Entry* entry = findEntry(name)) {
    // An immutable name blocks both a new value and a change of its flag, while setImmutableValue
    // on a mutable name locks it from then on.
    if (entry->immutable) return;
    APMPValuePtr previous = std::move(entry->value);
    entry->value = std::move(value);
    entry->immutable = immutable;
    // The old value is released only after the entry already holds the new one.
    APMPReleaseLater(previous);
    return;
  }
  // Only a new name is charged; overwriting an existing name charges nothing.
  APMPChargeMemory(sizeof(Entry) + name.size() * sizeof(char16_t));
  m_entries.push_back(Entry{name, std::move(value), immutable});
  // With 8 names and no index, the 9th name triggers rebuildIndex, which indexes all 9; after
  // that, each new name is added to the index directly.
  if (!m_index.empty()) {
    m_index.emplace(name, m_entries.size() - 1);
  } else if (m_entries.size() > kIndexThreshold) {
    rebuildIndex();
  }
}

void APMPPropertyMap::setValue(APMPValuePtr value, const std::u16string& name) { store(std::move(value), name, false); }

void APMPPropertyMap::setImmutableValue(APMPValuePtr value, const std::u16string& name) {
  store(std::move(value), name, true);
}

void APMPPropertyMap::removeValueForName(const std::u16string& name) {
  if (m_immutable) return;
  Entry* entry = findEntry(name);
  if (entry == nullptr || entry->immutable) return;
  APMPValuePtr previous = std::move(entry->value);
  m_entries.erase(m_entries.begin() + (entry - m_entries.data()));
  // Erasing shifts the later entries, so their indexed positions go stale; rebuildIndex recomputes
  // them, or leaves the index empty once 8 or fewer names remain.
  if (!m_index.empty()) rebuildIndex();
  APMPReleaseLater(previous);
}

void APMPPropertyMap::rebuildIndex() {
  m_index.clear();
  if (m_entries.size() <= kIndexThreshold) return;
  m_index.reserve(m_entries.size());
  for (size_t i = 0; i < m_entries.size(); ++i) m_index.emplace(m_entries[i].name, i);
}

std::vector<std::u16string> APMPPropertyMap::allNames() const {
  std::vector<std::u16string> names;
  names.reserve(m_entries.size());
  for (const Entry& entry : m_entries) names.push_back(entry.name);
  return names;
}

size_t APMPPropertyMap::footprint() const {
  // An indexed name is held twice: in its entry and as the index's key.
  const size_t copies = m_index.empty() ? 1 : 2;
  // Counts the vector's capacity, not its size, plus an estimate per index node of one key string
  // and four pointers.
  size_t bytes = m_entries.capacity() * sizeof(Entry) + m_index.size() * (sizeof(std::u16string) + 4 * sizeof(void*));
  for (const Entry& entry : m_entries) bytes += copies * entry.name.size() * sizeof(char16_t);
  return bytes;
}

void APMPPropertyMap::markValues(APMPMarker& marker) const {
  for (const Entry& entry : m_entries) marker.mark(entry.value);
}

void APMPPropertyMap::clear() {
  std::vector<APMPValuePtr> values;
  values.reserve(m_entries.size());
  // The values are moved out first, so the entries and the index are gone before any value is
  // released.
  for (Entry& entry : m_entries) values.push_back(std::move(entry.value));
  m_entries.clear();
  m_index.clear();
  APMPReleaseLater(values);
}
