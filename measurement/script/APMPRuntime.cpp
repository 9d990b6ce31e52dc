/*
 * Owns one script runtime: an instruction counter, an object manager, an init scope with a global
 * child scope, and a module provider. The constructor wires the counter and the manager into the
 * init scope, registers both scopes as roots, and puts require into the global scope.
 * executeStatements converts and evaluates each entity in the global scope and stops at the first
 * error. The destructor removes all roots and collects, so every tracked value drops what it
 * holds.
 */
#include "measurement/script/APMPRuntime.h"

#include "measurement/script/APMPEvaluator.h"
#include "measurement/script/APMPInstructionCounter.h"
#include "measurement/script/APMPObjectManager.h"
#include "measurement/script/APMPRequire.h"
#include "measurement/script/APMPRuntimeEntityConverter.h"
#include "measurement/script/APMPRuntimePlatform.h"
#include "measurement/script/APMPScope.h"
#include "measurement/script/APMPUndefinedValue.h"
#include "platform/text/Unicode.h"

APMPRuntime::APMPRuntime()
    : m_counter(std::make_shared<APMPInstructionCounter>()),
      m_objectManager(std::make_shared<APMPObjectManager>()),
      m_initScope(std::make_shared<APMPScope>()),
      m_apiProvider(std::make_shared<APMPDynamicProvider>()) {
  m_initScope->setObjectManager(m_objectManager);
  m_initScope->setInstructionCounter(m_counter);
  m_globalScope = m_initScope->createChildScope();
  // The manager holds roots weakly; the runtime's own pointers keep these two scopes alive.
  m_objectManager->addRoot(m_initScope);
  m_objectManager->addRoot(m_globalScope);
  auto require = std::make_shared<APMPRequire>(m_apiProvider);
  // require is not made through a factory, so it is registered by hand to be tracked.
  m_objectManager->addObject(require);
  m_globalScope->addValue(std::move(require), u"require");
  m_apiProvider->setModuleCreator([] { return std::make_shared<APMPRuntimePlatform>(); }, u"internal.platform");
  // No collection has run yet, so the first budget starts from 0 live bytes.
  resetInstructionCount();
}

APMPRuntime::~APMPRuntime() {
  // Every value the runtime made lets go of what it holds, so no cycle
  // outlives the runtime.
  m_objectManager->removeAllRoots();
  m_objectManager->collectGarbage();
}

void APMPRuntime::setModuleCreator(APMPModuleCreator creator, const std::string& name) {
  m_apiProvider->setModuleCreator(std::move(creator), platform::Unicode::toUtf16(name));
}

APMPValuePtr APMPRuntime::executeStatements(const std::vector<const NANOMessageBase*>& entities, APMPError& error) {
  APMPValuePtr result = APMPUndefined();
  for (const NANOMessageBase* entity : entities) {
    const APMPValuePtr statement = APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(*entity, error);
    // Any error returns undefined and discards earlier results, although the statements before it
    // have already run.
    if (error) return APMPUndefined();
    result = APMPEvaluator::evaluateStatement(statement, m_globalScope, error);
    if (error) return APMPUndefined();
  }
  // The value of the last statement, or undefined for an empty list.
  return result;
}

// Each call gives a new child of the global scope, so declarations made during a run stay out of
// the global scope.
APMPScopePtr APMPRuntime::getRunScope() const { return m_globalScope->createChildScope(); }

int32_t APMPRuntime::getInstructionCount() const { return m_counter->count(); }

// The budget starts from what the last collection found alive.
void APMPRuntime::resetInstructionCount() { m_counter->reset(m_objectManager->liveBytes()); }

void APMPRuntime::setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  m_counter->setDeadline(deadline);
}

bool APMPRuntime::timedOut() const { return m_counter->timedOut(); }

void APMPRuntime::addGarbageCollectionRoot(const std::shared_ptr<const APMPMarkable>& root) {
  m_objectManager->addRoot(root);
}

void APMPRuntime::collectGarbage() { m_objectManager->collectGarbage(); }
