// Helpers of the engine tests beside MeasurementEngineWorld: a stored
// configuration, editing that creates events, plain statements on the
// engine's database and a watch on its commits, the events' parameters by
// name.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "measurement/base/APMEventEditing.h"
#include "measurement/base/APMFileLocations.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/tests/MeasurementDatabaseTestSupport.h"
#include "measurement/base/tests/RemoteConfigTestSupport.h"
#include "measurement/engine/tests/MeasurementEngineWorld.h"

namespace platform {
// Values print by their description in test failures.
inline void PrintTo(const Value& value, std::ostream* out) { *out << value.description(); }
}  // namespace platform

namespace measurementtest {

// Makes the engine's settings those of the configuration, as a fetch would.
inline void useConfiguration(MeasurementEngineWorld& world, const std::shared_ptr<APMPBMeasurementConfig>& config) {
  world.onWorkerQueue([&config](APMMeasurement& engine) {
    EXPECT_TRUE(engine.remoteConfigInstance()->updateMeasurementConfig(config));
  });
}

inline void useSettings(MeasurementEngineWorld& world,
                        const std::vector<std::pair<std::string, std::string>>& settings) {
  useConfiguration(world, configuration(MeasurementTestEnvironment::kAppID, settings));
}

// Editing that edits nothing and creates the named events, at the event's
// time and without parameters, for every event.
class CreatingEventEditing : public APMRecordingEventEditing {
 public:
  explicit CreatingEventEditing(std::vector<std::string> names) : m_names(std::move(names)) {}
  // "made_0" to "made_<count - 1>".
  static std::shared_ptr<CreatingEventEditing> numbered(int count) {
    std::vector<std::string> names;
    for (int index = 0; index < count; ++index) names.push_back("made_" + std::to_string(index));
    return std::make_shared<CreatingEventEditing>(std::move(names));
  }
  bool handleEvent(const APMPEvent& event, platform::Error*) override {
    m_created.clear();
    for (const std::string& name : m_names) m_created.emplace_back(name, event.timestamp(), platform::Dictionary());
    return !m_created.empty();
  }
  bool hasCreatedEvents() const override { return !m_created.empty(); }
  std::vector<APMPEvent> eventsToLog() const override { return m_created; }

 private:
  const std::vector<std::string> m_names;
  std::vector<APMPEvent> m_created;
};

// A configuration carrying one (empty) program, which `editing` stands for.
inline void useEditing(MeasurementEngineWorld& world, const std::shared_ptr<APMEventEditing>& editing) {
  APMEngineServices::setEventEditingFactory([editing] { return editing; });
  auto config = configuration(MeasurementTestEnvironment::kAppID);
  APMPBSetArray(config.get(), APMPBMeasurementConfigSlot::kDynamicEventEditing,
                items(std::vector<std::shared_ptr<APMPBProgram>>{APMPBProgram::initWithMessageInfo(nullptr)}));
  useConfiguration(world, config);
}

// Plain statements on the engine's database, through its own connection on
// the worker queue (the engine holds the file for itself).
inline std::unique_ptr<RawConnection> rawDatabase(MeasurementEngineWorld& world) {
  sqlite3* handle = nullptr;
  world.onWorkerQueue([&handle](APMMeasurement& engine) {
    if (std::shared_ptr<APMDatabase> database = engine.database()) handle = database->sqliteStore()->sqliteHandle();
  });
  EXPECT_NE(handle, nullptr);
  return std::make_unique<RawConnection>(handle, [&world](const std::function<void()>& block) {
    world.onWorkerQueue([&block](APMMeasurement&) { block(); });
  });
}

// The commits of the engine's connection while it lives: counted, and
// refused (SQLite then rolls the transaction back) while `refuse` is set.
class CommitWatch {
 public:
  explicit CommitWatch(MeasurementEngineWorld& world) : m_world(world) {
    m_world.onWorkerQueue([this](APMMeasurement& engine) {
      m_handle = engine.database()->sqliteStore()->sqliteHandle();
      sqlite3_commit_hook(m_handle, &CommitWatch::onCommit, this);
    });
  }
  ~CommitWatch() {
    m_world.onWorkerQueue([this](APMMeasurement&) { sqlite3_commit_hook(m_handle, nullptr, nullptr); });
  }
  CommitWatch(const CommitWatch&) = delete;
  CommitWatch& operator=(const CommitWatch&) = delete;

  std::atomic<int> commits{0};
  std::atomic<bool> refuse{false};

 private:
  static int onCommit(void* context) {
    auto* self = static_cast<CommitWatch*>(context);
    ++self->commits;
    return self->refuse ? 1 : 0;
  }

  MeasurementEngineWorld& m_world;
  sqlite3* m_handle = nullptr;
};

// A parameter of a stored event as a plain value (APMValues unwrapped).
inline platform::Value parameterValue(const RawEventRow& row, const std::string& name) {
  APMValuePtr value = APMValue::fromObject(row.parameters.get(name));
  return value ? value->value() : platform::Value();
}

inline const RawEventRow* findEvent(const std::vector<RawEventRow>& rows, const std::string& name) {
  for (const RawEventRow& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace measurementtest
