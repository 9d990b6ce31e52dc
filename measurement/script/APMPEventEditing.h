// APMPEventEditing: the editing instance that runs one configuration program
// on the events the engine logs.
//
// It owns one runtime, one event context and the callback handler (a
// collection root of the runtime), and registers the modules
// "internal.registerCallback" and "internal.eventLogger" on the runtime. The
// settings add their modules as descriptions (APMEventEditing): a key-value
// store, an object provider and the message logger (writing to the
// measurement monitor) become the native modules of the script runtime.
//
// loadProgram runs the program's top-level statements (a control value
// escaping them is editing error 5), then loads each activity: every rule
// statement must give a map (editing error 6) that is handed to the script
// function named by the activity, looked up in a run scope (editing error 7
// when it is no function). The statements share the runtime's evaluation
// budget from its creation; a collection follows a successful load.
//
// handleEvent: the context takes the event, the evaluation budget starts
// afresh (its memory charge from what the program still holds), the
// callbacks run in a new run scope, and a collection follows whatever
// happened. Each run may take at most the time limit (kTimeLimit,
// setTimeLimit; steady time, a backstop beside the runtime's counts): a run
// still going then ends with error 18 and exceededTimeLimit() is YES until
// the next run. NO with the error after a failure; otherwise YES when the
// output event differs from the input (hasEdits) or events were created
// (hasCreatedEvents). Removing a parameter alone leaves the events equal
// (only the output event's parameters are compared).
//
// Loading a program is bounded alike: its statements share the budget from
// the runtime's creation, and the load may take at most kLoadTimeLimit
// (setLoadTimeLimit); a load still going then ends with error 18 and
// exceededTimeLimit() is YES. A program is loaded again at every start (it
// is stored with its configuration), so a bounded load keeps every start
// bounded too.
//
// Thread safety: one thread at a time (the settings' parse, then the
// engine's worker queue).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/base/APMEventEditing.h"
#include "measurement/script/APMPDynamicProvider.h"
#include "measurement/script/APMPRuntimeValue.h"

class APMPEditingCallbackHandler;
class APMPEventContext;
class APMPRuntime;
class NANOMessageBase;

class APMPEventEditing final : public APMEventEditing {
 public:
  static constexpr std::chrono::milliseconds kTimeLimit{50};
  static constexpr std::chrono::milliseconds kLoadTimeLimit{500};

  APMPEventEditing();
  explicit APMPEventEditing(std::shared_ptr<APMPRuntime> runtime);
  ~APMPEventEditing() override;

  // A native module creator.
  void setModuleCreator(APMPModuleCreator creator, const std::string& name);
  // A module described by the settings.
  void setModuleCreator(ModuleCreator creator, const std::string& name) override;

  bool loadProgram(const APMPBProgram& program, platform::Error* error) override;
  bool loadActivityData(const NANOMessageBase& activity, APMPError& error);
  bool registerRuleWithName(const std::u16string& name, const APMPValuePtr& rule, APMPError& error);

  bool handleEvent(const APMPEvent& event, platform::Error* error) override;
  bool hasEdits() const override;
  bool hasCreatedEvents() const override;
  bool exceededTimeLimit() const override;
  // None: no time limit.
  void setTimeLimit(std::optional<std::chrono::steady_clock::duration> limit) { m_timeLimit = limit; }
  void setLoadTimeLimit(std::optional<std::chrono::steady_clock::duration> limit) { m_loadTimeLimit = limit; }
  APMPEvent outputEvent() const override;
  std::vector<APMPEvent> eventsToLog() const override;

  const APMPEventContext& eventContext() const { return *m_eventContext; }
  const APMPEditingCallbackHandler& callbackHandler() const { return *m_callbackHandler; }
  APMPRuntime& runtime() const { return *m_runtime; }

 private:
  // The program's statements, then its activities.
  bool load(const APMPBProgram& program, APMPError& error);

  std::shared_ptr<APMPRuntime> m_runtime;
  std::shared_ptr<APMPEventContext> m_eventContext;
  std::shared_ptr<APMPEditingCallbackHandler> m_callbackHandler;
  std::optional<std::chrono::steady_clock::duration> m_timeLimit = kTimeLimit;
  std::optional<std::chrono::steady_clock::duration> m_loadTimeLimit = kLoadTimeLimit;
};
