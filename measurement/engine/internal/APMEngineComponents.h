// APMEngineComponents: what the engine's parts read of the components that
// the start-up sequence makes (database, settings, identity; none before
// it), the common base of each part's view of the engine. The engine
// publishes them under a lock: any thread.
//
// APMEngineComponentsView implements them over an engine, for the views of
// the engine that its parts are built with (APMMeasurementParts.cpp).
#pragma once

#include <memory>

class APMDatabase;
class APMIdentity;
class APMRemoteConfig;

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
