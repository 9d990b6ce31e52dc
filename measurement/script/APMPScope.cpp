/*
 * Scopes form a chain of name tables: lookups and assignments walk from a scope toward its
 * parents, and every scope points straight at the root of its chain. The object manager and
 * instruction counter are set on a scope; objectManager always reads the root's, so the manager is
 * shared by the whole chain.
 */
#include "measurement/script/APMPScope.h"

#include "measurement/script/APMPInstructionCounter.h"
#include "measurement/script/APMPMarker.h"
#include "measurement/script/APMPObjectManager.h"
#include "measurement/script/APMPUndefinedValue.h"

// The root is stored as a raw pointer; each child holds its parent by shared pointer, so the root
// lives at least as long as any scope below it.
APMPScope::APMPScope(APMPScopePtr parent) : m_parent(std::move(parent)), m_root(m_parent ? m_parent->m_root : this) {}

// shared_from_this needs this scope to be owned by a shared pointer already.
APMPScopePtr APMPScope::createChildScope() { return std::make_shared<APMPScope>(shared_from_this()); }

// The nearest scope is searched first, so an inner name shadows an outer one.
const APMPValuePtr* APMPScope::findValue(const std::u16string& name) const {
  for (const APMPScope* scope = this; scope != nullptr; scope = scope->m_parent.get()) {
    if (const APMPValuePtr* value = scope->m_contents.find(name)) return value;
  }
  return nullptr;
}

APMPValuePtr APMPScope::valueForName(const std::u16string& name) const {
  const APMPValuePtr* value = findValue(name);
  // An unknown name reads as undefined and sets no error.
  return value == nullptr ? APMPUndefined() : *value;
}

void APMPScope::addValue(APMPValuePtr value, const std::u16string& name) {
  m_contents.setValue(std::move(value), name);
}

void APMPScope::addImmutableValue(APMPValuePtr value, const std::u16string& name) {
  m_contents.setImmutableValue(std::move(value), name);
}

void APMPScope::setValue(APMPValuePtr value, const std::u16string& name) {
  // The nearest scope that declares the name takes the value (this one when
  // none does); an immutable scope on the way there drops the assignment.
  APMPScope* target = this;
  // Example: a name declared in the global scope and set from a run scope makes the global scope
  // the target; an unknown name stays in this scope.
  for (APMPScope* scope = this; scope != nullptr; scope = scope->m_parent.get()) {
    if (scope->m_contents.hasName(name)) {
      target = scope;
      break;
    }
  }
  for (APMPScope* scope = this;; scope = scope->m_parent.get()) {
    // The target itself is checked before the loop stops, so an immutable target also drops the
    // assignment.
    if (scope->m_contents.isImmutable()) return;
    if (scope == target) break;
  }
  target->m_contents.setValue(std::move(value), name);
}

void APMPScope::setObjectManager(std::shared_ptr<APMPObjectManager> objectManager) {
  m_objectManager = std::move(objectManager);
}

APMPObjectManager* APMPScope::objectManager() const { return m_root->m_objectManager.get(); }

void APMPScope::setInstructionCounter(std::shared_ptr<APMPInstructionCounter> counter) {
  m_counter = std::move(counter);
}

void APMPScope::mark(APMPMarker& marker) const { marker.markScope(this); }
