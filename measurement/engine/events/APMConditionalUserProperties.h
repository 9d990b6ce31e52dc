// APMConditionalUserProperties: the engine's side of the conditional user
// properties. This part is the controller's engine
// (APMConditionalUserPropertyController::Engine): the enabled switch, the
// database and the worker queue come from its own view of the engine, the
// writes of the events the properties trigger go to the event road. Every
// event the event road writes passes the controller's hook first
// (processConditionalUserPropertiesOnWorkerQueue).
//
// The controller finds its engine process-wide:
// installConditionalUserPropertyEngine gives it this part of the shared
// engine, which stays alive while the controller holds it.
//
// Threads: the hook and the writes run on the worker queue, and check it
// (APMScheduler::checkOnWorkerQueue); the installation and the controller's
// reads of the switch, database and queue, any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "measurement/base/APMEvent.h"
#include "measurement/features/APMConditionalUserPropertyController.h"

class APMEventRoadView;

// What the event road asks of the conditional user properties.
class APMConditionalUserPropertiesView {
 public:
  virtual ~APMConditionalUserPropertiesView() = default;
  // The conditional user properties an event triggers (none on failure).
  virtual std::optional<std::vector<std::shared_ptr<APMEvent>>> processConditionalUserPropertiesOnWorkerQueue(
      const std::shared_ptr<APMEvent>& event) = 0;
};

class APMConditionalUserProperties : public APMConditionalUserPropertiesView,
                                     public APMConditionalUserPropertyController::Engine {
 public:
  using ControllerEngine = APMConditionalUserPropertyController::Engine;
  // What this part reaches of its engine.
  class EngineView {
   public:
    virtual ~EngineView() = default;
    virtual bool isEnabled() const = 0;
    virtual std::shared_ptr<APMDatabase> database() const = 0;
    virtual std::shared_ptr<APMScheduler> scheduler() const = 0;
  };
  // The shared engine's part, none without an engine; the pointer holds the engine.
  using SharedInstance = std::function<std::shared_ptr<APMConditionalUserProperties>()>;

  // The other parts the controller's engine asks.
  struct Peers {
    APMEventRoadView& eventRoad;
  };

  // The scheduler's worker queue is the part's: the hook checks it runs there.
  APMConditionalUserProperties(std::shared_ptr<APMScheduler> scheduler, std::unique_ptr<EngineView> engine);
  APMConditionalUserProperties(const APMConditionalUserProperties&) = delete;
  APMConditionalUserProperties& operator=(const APMConditionalUserProperties&) = delete;

  // Once, before the first call that needs them.
  void connect(Peers peers) { m_peers.emplace(peers); }

  // Makes the shared engine's part the controller's engine.
  static void installConditionalUserPropertyEngine(SharedInstance sharedInstance);
  std::optional<std::vector<std::shared_ptr<APMEvent>>> processConditionalUserPropertiesOnWorkerQueue(
      const std::shared_ptr<APMEvent>& event) override;

  // --- the controller's engine ------------------------------------------------------------------
  bool isEnabled() const override { return m_engine->isEnabled(); }
  std::shared_ptr<APMDatabase> database() const override { return m_engine->database(); }
  std::shared_ptr<APMScheduler> scheduler() const override { return m_engine->scheduler(); }
  void writeEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override;
  void writeFilteredEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override;

 private:
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<EngineView> m_engine;
  std::optional<Peers> m_peers;
};
