/*
 * Joins a runtime, one event context and one callback handler into an editing instance. The
 * constructor makes the handler a collection root. It then installs two internal module creators
 * that hold only weak references, one for registering callbacks and one for logging events.
 * loadProgram runs a program's top-level statements and then its activity rules, under an optional
 * load deadline. handleEvent resets the context and the instruction count, runs the callbacks
 * under an optional deadline, then collects garbage. Internal APMPError values reach callers as
 * platform::Error through failed.
 */
#include "measurement/script/APMPEventEditing.h"

#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/script/APMPEditingCallbackHandler.h"
#include "measurement/script/APMPEventContext.h"
#include "measurement/script/APMPEventLogger.h"
#include "measurement/script/APMPFunctionValue.h"
#include "measurement/script/APMPKeyValueStore.h"
#include "measurement/script/APMPMessageLogger.h"
#include "measurement/script/APMPObjectProvider.h"
#include "measurement/script/APMPRegisterCallbackNativeFunctionValue.h"
#include "measurement/script/APMPRuntime.h"
#include "measurement/script/APMPScope.h"
#include "measurement/script/APMPixieLogger.h"
#include "platform/text/Unicode.h"

namespace {

// The pointers borrow from the views, so the views must outlive them. load keeps its statements
// vector alive across the call that uses them.
std::vector<const NANOMessageBase*> pointers(const std::vector<APMPBMessageView>& views) {
  std::vector<const NANOMessageBase*> items;
  items.reserve(views.size());
  for (const APMPBMessageView& view : views) items.push_back(&view);
  return items;
}

// The native module a settings description stands for.
APMPValuePtr nativeModule(const APMEventEditingModule& description) {
  // Each alternative of the description picks a module. Any alternative that is neither a
  // key-value store nor an object provider gets a message logger.
  if (const auto* store = std::get_if<APMEventEditingKeyValueStore>(&description)) {
    return std::make_shared<APMPKeyValueStore>(platform::Unicode::toUtf16(store->functionName), store->valueForKey);
  }
  if (const auto* provider = std::get_if<APMEventEditingObjectProvider>(&description)) {
    return std::make_shared<APMPObjectProvider>(platform::Unicode::toUtf16(provider->name), provider->object);
  }
  return std::make_shared<APMPMessageLogger>(std::make_shared<APMPixieLogger>());
}

// Precondition: the error is set. It is copied only when the caller passed somewhere to put it.
// The function always returns false, so callers can return its result directly.
bool failed(const APMPError& error, platform::Error* out) {
  if (out != nullptr) *out = error.error();
  return false;
}

}  // namespace

APMPEventEditing::APMPEventEditing() : APMPEventEditing(std::make_shared<APMPRuntime>()) {}

APMPEventEditing::APMPEventEditing(std::shared_ptr<APMPRuntime> runtime)
    : m_runtime(std::move(runtime)),
      m_eventContext(std::make_shared<APMPEventContext>()),
      m_callbackHandler(std::make_shared<APMPEditingCallbackHandler>()) {
  // As a root, the handler keeps the registered callbacks alive through each collection.
  m_runtime->addGarbageCollectionRoot(m_callbackHandler);
  // The creators are stored in the runtime and hold only weak references. Once the handler or the
  // context is gone, they return nullptr, which the runtime reports as error 15.
  std::weak_ptr<APMPEditingCallbackHandler> handler = m_callbackHandler;
  m_runtime->setModuleCreator(
      [handler]() -> APMPValuePtr {
        std::shared_ptr<APMPEditingCallbackHandler> strong = handler.lock();
        if (!strong) return nullptr;
        return std::make_shared<APMPRegisterCallbackNativeFunctionValue>(std::move(strong));
      },
      "internal.registerCallback");
  std::weak_ptr<APMPEventContext> context = m_eventContext;
  m_runtime->setModuleCreator(
      [context]() -> APMPValuePtr {
        std::shared_ptr<APMPEventContext> strong = context.lock();
        if (!strong) return nullptr;
        return std::make_shared<APMPEventLogger>(std::move(strong));
      },
      "internal.eventLogger");
}

APMPEventEditing::~APMPEventEditing() = default;

void APMPEventEditing::setModuleCreator(APMPModuleCreator creator, const std::string& name) {
  m_runtime->setModuleCreator(std::move(creator), name);
}

void APMPEventEditing::setModuleCreator(ModuleCreator creator, const std::string& name) {
  // An empty creator is ignored and nothing is registered under the name.
  if (!creator) return;
  // The settings description is turned into a native module each time the runtime calls this
  // creator.
  m_runtime->setModuleCreator([creator = std::move(creator)] { return nativeModule(creator()); }, name);
}

bool APMPEventEditing::loadProgram(const APMPBProgram& program, platform::Error* error) {
  // The deadline applies only when a load limit is set. It is cleared afterwards whether or not
  // loading succeeded.
  if (m_loadTimeLimit) m_runtime->setDeadline(std::chrono::steady_clock::now() + *m_loadTimeLimit);
  APMPError failure;
  const bool loaded = load(program, failure);
  m_runtime->setDeadline(std::nullopt);
  if (!loaded) return failed(failure, error);
  // Garbage is collected only after a successful load.
  m_runtime->collectGarbage();
  return true;
}

bool APMPEventEditing::load(const APMPBProgram& program, APMPError& error) {
  const std::vector<APMPBMessageView> statements = APMPBGetMessageViews(&program, APMPBProgramSlot::kInstructions);
  const APMPValuePtr result = m_runtime->executeStatements(pointers(statements), error);
  if (error) return false;
  // A program whose top-level statements end in a control value is rejected with editing error 5.
  if (result->isControl()) {
    error.setEditing(kAPMPEditingErrorControlAtTopLevel);
    return false;
  }
  // A program without activities, or whose activities message is absent, loads successfully.
  if (!APMPBHasField(&program, APMPBProgramSlot::kOgtActivities)) return true;
  const std::shared_ptr<APMPBOgtActivities> activities =
      APMPBGetMessage<APMPBOgtActivities>(&program, APMPBProgramSlot::kOgtActivities);
  if (!activities) return true;
  for (const APMPBMessageView& activity : APMPBGetMessageViews(activities.get(), APMPBOgtActivitiesSlot::kActivities)) {
    // The first failing activity stops the load. Rules registered by earlier activities stay
    // registered.
    if (!loadActivityData(activity, error)) return false;
  }
  return true;
}

bool APMPEventEditing::loadActivityData(const NANOMessageBase& activity, APMPError& error) {
  const std::u16string name =
      platform::Unicode::toUtf16(APMPBGetString(&activity, APMPBOgtActivitySlot::kName).value_or(""));
  for (const APMPBMessageView& rule : APMPBGetMessageViews(&activity, APMPBOgtActivitySlot::kData)) {
    // Each rule is evaluated on its own, as a one-statement list in the run scope.
    const APMPValuePtr value = m_runtime->executeStatements({&rule}, error);
    if (error) return false;
    if (!value->isMap()) {
      error.setEditing(kAPMPEditingErrorRuleNotMap);
      return false;
    }
    if (!registerRuleWithName(name, value, error)) return false;
  }
  return true;
}

bool APMPEventEditing::registerRuleWithName(const std::u16string& name, const APMPValuePtr& rule, APMPError& error) {
  const APMPScopePtr runScope = m_runtime->getRunScope();
  // The handler function is looked up in the run scope by the activity's name, once for each rule.
  const APMPValuePtr function = runScope->valueForName(name);
  if (!function->isFunction()) {
    error.setEditing(kAPMPEditingErrorRuleHandlerMissing);
    return false;
  }
  // The function's result is ignored; only an error fails the registration.
  static_cast<APMPFunctionValue&>(*function).invokeWithArguments({rule}, runScope, error);
  return !error;
}

bool APMPEventEditing::handleEvent(const APMPEvent& event, platform::Error* error) {
  // Replaces the input and output events and clears the created events left by the previous run.
  m_eventContext->setInputEvent(event);
  // The count is reset, so each event gets a fresh instruction budget.
  m_runtime->resetInstructionCount();
  APMPError failure;
  if (m_timeLimit) m_runtime->setDeadline(std::chrono::steady_clock::now() + *m_timeLimit);
  // The boolean result is not used; failure is checked through the error slot instead.
  m_callbackHandler->triggerCallbacksWithScope(m_runtime->getRunScope(), m_eventContext, failure);
  // The deadline is cleared and garbage is collected even when the run failed.
  m_runtime->setDeadline(std::nullopt);
  m_runtime->collectGarbage();
  if (failure) return failed(failure, error);
  // A run that succeeds but changes nothing returns false with no error written. Callers must tell
  // this apart from a failure by checking the error.
  return hasEdits() || hasCreatedEvents();
}

bool APMPEventEditing::hasEdits() const {
  // Edits count only if the output still differs from the input, so undone or identical changes
  // report none.
  return !m_eventContext->outputEvent().isEqualToEvent(m_eventContext->inputEvent());
}

bool APMPEventEditing::hasCreatedEvents() const { return !m_eventContext->eventsToLog().empty(); }

bool APMPEventEditing::exceededTimeLimit() const { return m_runtime->timedOut(); }

// Returns a copy, so later runs do not change the caller's event.
APMPEvent APMPEventEditing::outputEvent() const { return m_eventContext->outputEvent(); }

std::vector<APMPEvent> APMPEventEditing::eventsToLog() const { return m_eventContext->eventsToLog(); }
