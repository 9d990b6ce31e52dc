/*
 * Keeps one runtime's roots and tracked values in weak lists and breaks the reference cycles among
 * them. The factories make arrays, maps and functions, charge their size and register each with
 * the manager of the given scope. collectGarbage moves to a new epoch, marks from every root still
 * alive through an APMPMarker, records the live bytes, and makes each unmarked tracked value drop
 * its references. It then prunes expired entries. compact keeps the tracked list bounded between
 * collections.
 */
#include "measurement/script/APMPObjectManager.h"

#include <algorithm>

#include "measurement/script/APMPArrayValue.h"
#include "measurement/script/APMPFunctionValue.h"
#include "measurement/script/APMPMapValue.h"
#include "measurement/script/APMPMarker.h"
#include "measurement/script/APMPScope.h"
#include "measurement/script/internal/APMPMemoryCharge.h"

void APMPObjectManager::addRoot(const std::shared_ptr<const APMPMarkable>& root) {
  if (root) m_roots.push_back(root);
}

void APMPObjectManager::addObject(const APMPValuePtr& object) {
  if (!object) return;
  // Compaction runs only when the list reaches m_compactAt, so its cost is spread out: with 100
  // survivors after a compaction, the next one runs at 200 entries.
  if (m_objects.size() >= m_compactAt) compact();
  m_objects.push_back(object);
}

void APMPObjectManager::compact() {
  std::erase_if(m_objects, [](const std::weak_ptr<APMPRuntimeValue>& object) { return object.expired(); });
  // The threshold is twice the survivors but never below 64: 10 survivors give 64, and 50 give
  // 100.
  m_compactAt = std::max<size_t>(64, 2 * m_objects.size());
}

void APMPObjectManager::collectGarbage() {
  // Past the largest uint32_t the epoch wraps to 1, skipping 0, so the epoch in use is never 0.
  if (++m_epoch == 0) m_epoch = 1;
  APMPMarker marker(m_epoch);
  for (const std::weak_ptr<const APMPMarkable>& weakRoot : m_roots) {
    // Roots already freed are skipped; mark only queues a root's values, and drain below does the
    // transitive work.
    if (std::shared_ptr<const APMPMarkable> root = weakRoot.lock()) root->mark(marker);
  }
  marker.drain();
  // Recorded before the sweep; APMPRuntime::resetInstructionCount starts the next budget from this
  // figure.
  m_liveBytes = marker.liveBytes();
  // Unmarked values let go of what they hold; a cycle among them falls apart
  // and its members are freed as their last references go.
  for (size_t i = 0; i < m_objects.size(); ++i) {
    // The lock keeps the object alive while it drops what it holds, even when a cycle was its only
    // owner.
    if (APMPValuePtr object = m_objects[i].lock()) {
      // Dropping may free other tracked values; their entries just expire here and are removed by
      // compact below.
      if (!object->isMarked(m_epoch)) object->dropReferences();
    }
  }
  std::erase_if(m_roots, [](const std::weak_ptr<const APMPMarkable>& root) { return root.expired(); });
  compact();
}

APMPValueList APMPObjectManager::trackedObjects() const {
  APMPValueList objects;
  for (const std::weak_ptr<APMPRuntimeValue>& weak : m_objects) {
    if (APMPValuePtr object = weak.lock()) objects.push_back(std::move(object));
  }
  return objects;
}

std::vector<std::shared_ptr<const APMPMarkable>> APMPObjectManager::roots() const {
  std::vector<std::shared_ptr<const APMPMarkable>> roots;
  for (const std::weak_ptr<const APMPMarkable>& weak : m_roots) {
    if (std::shared_ptr<const APMPMarkable> root = weak.lock()) roots.push_back(std::move(root));
  }
  return roots;
}

namespace {

// The value itself is charged here; what it holds is charged as it grows.
template <typename T>
std::shared_ptr<T> tracked(std::shared_ptr<T> value, const APMPScope& scope) {
  // A scope without a manager still has the value charged, but the value is never tracked, so no
  // collection breaks its cycles.
  APMPChargeMemory(sizeof(T));
  if (APMPObjectManager* manager = scope.objectManager()) manager->addObject(value);
  return value;
}

}  // namespace

std::shared_ptr<APMPFunctionValue> APMPObjectManager::functionValueWithFunctionName(
    std::u16string name, std::vector<std::u16string> parameterNames, APMPValueList statements,
    const APMPScopePtr& definingScope) {
  // definingScope is dereferenced, so it must not be null; the function goes to the manager of the
  // scope it was defined in.
  return tracked(std::make_shared<APMPFunctionValue>(std::move(name), std::move(parameterNames), std::move(statements),
                                                     definingScope),
                 *definingScope);
}

std::shared_ptr<APMPMapValue> APMPObjectManager::mapValueWithScope(const APMPScope& scope) {
  return tracked(std::make_shared<APMPMapValue>(), scope);
}

std::shared_ptr<APMPArrayValue> APMPObjectManager::arrayValueWithScope(const APMPScope& scope) {
  return tracked(std::make_shared<APMPArrayValue>(), scope);
}

std::shared_ptr<APMPArrayValue> APMPObjectManager::arrayValueWithArray(APMPValueList elements, const APMPScope& scope) {
  return tracked(std::make_shared<APMPArrayValue>(std::move(elements)), scope);
}

std::shared_ptr<APMPArrayValue> APMPObjectManager::subarrayWithArray(const APMPArrayValue& array, int64_t start,
                                                                     int64_t length, const APMPScope& scope) {
  // The range is clamped by elementsInRange, and the copied elements go into a new tracked array.
  return arrayValueWithArray(array.elementsInRange(start, length), scope);
}
