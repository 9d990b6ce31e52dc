/*
 * Keeps each callback kind in a map from priority key to function, next to a sorted vector of the
 * same keys that fixes the order of the run. Registration writes both containers together so they
 * stay in step. A run copies both lists into snapshots first. It then calls each edit callback
 * with an undo copy of the output event, followed by each create callback. Before every call it
 * checks the instruction budget.
 */
#include "measurement/script/APMPEditingCallbackHandler.h"

#include <algorithm>

#include "measurement/script/APMPComparison.h"
#include "measurement/script/APMPEventContext.h"
#include "measurement/script/APMPEventNativeFunctions.h"
#include "measurement/script/APMPFunctionValue.h"
#include "measurement/script/APMPInstructionCounter.h"
#include "measurement/script/APMPMarker.h"
#include "measurement/script/APMPNumberValue.h"
#include "measurement/script/APMPObjectManager.h"
#include "measurement/script/APMPScope.h"

bool APMPEditingCallbackHandler::registerWithPriority(int32_t priority, std::shared_ptr<APMPFunctionValue> callback,
                                                      const std::u16string& ruleType, APMPError& error) {
  // Both maps count toward the cap, and the cap is checked before the type, so an unknown type at
  // the cap reports too many callbacks.
  if (m_editCallbackMap.size() + m_createCallbackMap.size() >= kMaxCallbacks) {
    error.setEditing(kAPMPEditingErrorTooManyCallbacks);
    return false;
  }
  if (ruleType == u"create") {
    addCallback(std::move(callback), m_createCallbackMap, m_sortedCreatePriorities, priority);
  } else if (ruleType == u"edit") {
    addCallback(std::move(callback), m_editCallbackMap, m_sortedEditPriorities, priority);
  } else {
    error.setEditing(kAPMPEditingErrorUnknownType);
    return false;
  }
  return true;
}

void APMPEditingCallbackHandler::addCallback(std::shared_ptr<APMPFunctionValue> callback, CallbackMap& dictionary,
                                             std::vector<int64_t>& keyArray, int64_t priority) {
  int64_t key = priority;
  // The key vector is sorted, so back() is the largest key. With keys {5, 10}, a new callback at
  // priority 5 gets key 11.
  if (dictionary.contains(key)) key = keyArray.back() + 1;
  dictionary[key] = std::move(callback);
  keyArray.push_back(key);
  // The vector is re-sorted after each push, so it stays ascending and back() stays the largest
  // key for the next collision.
  std::sort(keyArray.begin(), keyArray.end());
}

int32_t APMPEditingCallbackHandler::invokeCallbackWithScope(const APMPScopePtr& scope, APMPFunctionValue& function,
                                                            const APMPValuePtr& eventHandler, APMPError& error) {
  const APMPValuePtr result = function.invokeWithArguments({eventHandler}, scope, error);
  // A failed call is reported as a discard, so the caller restores the event.
  if (error) return kDiscardChanges;
  if (!result->isNumber()) return kNoResult;
  // A fractional result is truncated, so returning 2.9 gives 2 and discards the changes.
  return APMPToInt32(static_cast<const APMPNumberValue&>(*result).value());
}

bool APMPEditingCallbackHandler::triggerCallbacksWithScope(const APMPScopePtr& scope,
                                                           const std::shared_ptr<APMPEventContext>& eventContext,
                                                           APMPError& error) {
  auto eventObject = std::make_shared<APMPEventNativeFunctions>(eventContext);
  // The event object goes to the object manager only when the scope has one.
  if (APMPObjectManager* manager = scope->objectManager()) manager->addObject(eventObject);
  // The callbacks as they stand now: what a callback registers runs next time.
  std::vector<std::shared_ptr<APMPFunctionValue>> edits;
  for (int64_t key : m_sortedEditPriorities) edits.push_back(m_editCallbackMap.at(key));
  std::vector<std::shared_ptr<APMPFunctionValue>> creates;
  for (int64_t key : m_sortedCreatePriorities) creates.push_back(m_createCallbackMap.at(key));

  // Before each callback: the budget (a callback's own steps may be few,
  // while the copy of the output event below is as large as the event).
  APMPInstructionCounter* budget = scope->instructionCounter();
  // Returns true, with error 18 set, once the counter reports the budget spent. A scope without a
  // counter is never spent.
  auto spent = [&] {
    if (budget == nullptr || budget->check()) return false;
    error.set(kAPMPErrorLimitReached);
    return true;
  };
  for (const std::shared_ptr<APMPFunctionValue>& callback : edits) {
    if (spent()) return false;
    // Each edit callback gets its own copy, so an undo restores only that callback's changes and
    // keeps those of earlier callbacks.
    APMPEvent before = eventContext->outputEvent().copy();
    const int32_t code = invokeCallbackWithScope(scope, *callback, eventObject, error);
    if (error) {
      eventContext->setOutputEvent(std::move(before));
      return false;
    }
    // Any other code keeps the changes.
    if (code == kDiscardChanges || code == kNoResult) eventContext->setOutputEvent(std::move(before));
  }
  for (const std::shared_ptr<APMPFunctionValue>& callback : creates) {
    if (spent()) return false;
    // The result code is ignored here; only an error matters.
    invokeCallbackWithScope(scope, *callback, eventObject, error);
    if (error) return false;
  }
  return true;
}

void APMPEditingCallbackHandler::mark(APMPMarker& marker) const {
  // Marks the callbacks of both maps so that collection keeps them alive while the handler is a
  // root.
  for (const auto& [key, callback] : m_editCallbackMap) marker.mark(callback.get());
  for (const auto& [key, callback] : m_createCallbackMap) marker.mark(callback.get());
}
