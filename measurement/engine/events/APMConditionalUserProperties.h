// APMConditionalUserProperties: the engine's side of the conditional user
// properties. The engine is the controller's engine
// (APMConditionalUserPropertyController::Engine, the view this part is built
// with), and every event the event road writes passes the controller's hook
// first (processConditionalUserPropertiesOnWorkerQueue).
//
// The controller finds its engine process-wide:
// installConditionalUserPropertyEngine gives it the view of the shared
// engine, which stays alive while the controller holds the view.
//
// Threads: the hook runs on the worker queue; the installation, any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "measurement/base/APMEvent.h"
#include "measurement/features/APMConditionalUserPropertyController.h"

class APMConditionalUserProperties {
 public:
  // What the controller reaches of the engine.
  using Engine = APMConditionalUserPropertyController::Engine;
  // The shared engine's part, none without an engine; the pointer holds the engine.
  using SharedInstance = std::function<std::shared_ptr<APMConditionalUserProperties>()>;

  explicit APMConditionalUserProperties(std::unique_ptr<Engine> engine);
  APMConditionalUserProperties(const APMConditionalUserProperties&) = delete;
  APMConditionalUserProperties& operator=(const APMConditionalUserProperties&) = delete;

  // Makes the view of the shared engine the controller's engine.
  static void installConditionalUserPropertyEngine(SharedInstance sharedInstance);
  // The conditional user properties an event triggers (none on failure).
  std::optional<std::vector<std::shared_ptr<APMEvent>>> processConditionalUserPropertiesOnWorkerQueue(
      const std::shared_ptr<APMEvent>& event);

 private:
  const std::unique_ptr<Engine> m_engine;
};
