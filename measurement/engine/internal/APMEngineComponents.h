// APMEngineComponents: what the engine's parts read of the components that
// the start-up sequence makes (database, settings, identity; none before
// it), the common base of each part's view of the engine. The engine
// publishes them under a lock: any thread.
//
// APMEngineComponentsView implements them over an engine, for the views of
// the engine that its parts are built with (APMMeasurementParts.cpp).
//
// APMPartContext and APMNetworkPartContext: what a part is built with, and
// a part that asks the services.
#pragma once

#include <memory>

class APMDatabase;
class APMIdentity;
class APMPersistedConfig;
class APMRemoteConfig;
class APMScheduler;
class ZULNetwork;

class APMEngineComponents {
 public:
  virtual ~APMEngineComponents() = default;
  virtual std::shared_ptr<APMDatabase> database() const = 0;
  virtual std::shared_ptr<APMRemoteConfig> remoteConfigInstance() const = 0;
  virtual std::shared_ptr<APMIdentity> identity() const = 0;
};

// `Interface` derives from APMEngineComponents; `Engine` has the same three
// public accessors. The engine owns the part, which owns the view: the
// reference outlives it.
template <class Interface, class Engine>
class APMEngineComponentsView : public Interface {
 public:
  explicit APMEngineComponentsView(Engine& engine) : m_engine(engine) {}

  std::shared_ptr<APMDatabase> database() const override { return m_engine.database(); }
  std::shared_ptr<APMRemoteConfig> remoteConfigInstance() const override { return m_engine.remoteConfigInstance(); }
  std::shared_ptr<APMIdentity> identity() const override { return m_engine.identity(); }

 protected:
  Engine& m_engine;
};

// The stored settings, its worker queue (every worker-queue method checks it
// runs there) and its view of the engine (`Engine`, the part's own).
template <class Engine>
struct APMPartContext {
  std::shared_ptr<APMPersistedConfig> persistedConfig;
  std::shared_ptr<APMScheduler> scheduler;
  std::unique_ptr<Engine> engine;
};

// The same, with the network its requests go through.
template <class Engine>
struct APMNetworkPartContext {
  std::shared_ptr<ZULNetwork> network;
  std::shared_ptr<APMPersistedConfig> persistedConfig;
  std::shared_ptr<APMScheduler> scheduler;
  std::unique_ptr<Engine> engine;
};
