/*
 * Keeps, per SDK name, the registered clients, their default flags and the activated, pending and
 * launched snapshots, and answers flag lookups in that order: activated, then launched, then the
 * default. The snapshot maps and the default flags are touched only inside blocks run on the
 * serial m_queue. The client map has its own mutex because task-manager callbacks read it
 * directly, without going through the queue. The task manager fills the maps at start and after
 * each fetch through its delegate calls, and activation, reset and deletion update both the maps
 * and the task manager.
 */
#include "measurement/features/experiments/APMEManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "measurement/base/APMError.h"
#include "measurement/base/APMPBFlag.h"
#include "measurement/features/experiments/internal/APMEQueueBlocks.h"
#include "measurement/features/internal/APMFeatureSupport.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/time/Clock.h"

namespace {

// The value of a flag; none when the flag has no value.
std::optional<platform::Value> valueOf(const std::shared_ptr<APMPBFlag>& flag) {
  // A null flag and a null value both count as no value, so a lookup in flagValueForFlagName falls
  // through to the next layer.
  if (flag == nullptr) return std::nullopt;
  platform::Value value = APMPBFlagValue(flag.get());
  if (value.isNull()) return std::nullopt;
  return value;
}

}  // namespace

// --- creation -----------------------------------------------------------------------------

namespace {

struct SharedManager {
  std::mutex mutex;
  std::shared_ptr<APMEManager> manager;
};

SharedManager& sharedManager() {
  static auto* const shared = new SharedManager();
  return *shared;
}

}  // namespace

std::shared_ptr<APMEManager> APMEManager::sharedInstance() {
  SharedManager& shared = sharedManager();
  std::lock_guard lock(shared.mutex);
  // Creation and the single startTaskManager call both happen under the mutex, so concurrent first
  // callers still get one manager and one start.
  if (!shared.manager) {
    shared.manager = initWithTaskManager(APMETaskManager::init(), APMEExperimentRequestBuilder::sharedInstance());
    shared.manager->taskManager()->startTaskManager();
  }
  return shared.manager;
}

void APMEManager::resetSharedInstanceForTesting() {
  SharedManager& shared = sharedManager();
  std::lock_guard lock(shared.mutex);
  // Only drops the shared pointer; the next sharedInstance call builds a new manager and starts a
  // new task manager.
  shared.manager = nullptr;
}

int64_t APMEManager::version() {
  const std::string text = kVersionString;
  // A string shorter than four characters gives 0. Otherwise the last three characters are dropped
  // and the rest is parsed, so a version string of 5001000 would give 5001.
  if (text.size() < 4) return 0;
  return std::stoll(text.substr(0, text.size() - 3));
}

std::shared_ptr<APMEManager> APMEManager::initWithTaskManager(
    std::shared_ptr<APMETaskManager> taskManager, std::shared_ptr<APMEExperimentRequestBuilder> requestBuilder) {
  auto manager = std::make_shared<APMEManager>(PrivateTag{}, std::move(taskManager), std::move(requestBuilder));
  // The delegate is set after make_shared because only then is the manager owned by a shared
  // pointer that can be handed over.
  manager->m_taskManager->setDelegate(manager);
  return manager;
}

APMEManager::APMEManager(PrivateTag, std::shared_ptr<APMETaskManager> taskManager,
                         std::shared_ptr<APMEExperimentRequestBuilder> requestBuilder)
    : m_taskManager(std::move(taskManager)), m_requestBuilder(std::move(requestBuilder)), m_queue(kQueueLabel) {}

// --- queue --------------------------------------------------------------------------------

void APMEManager::dispatchAsyncOnSerialQueue(std::function<void()> block) const {
  m_queue.async([block = std::move(block)] {
    // An exception from the block is caught and logged here rather than passed on.
    apme_internal::runCatching(block, [](const platform::Exception& exception) {
      monitor().logWithLevel(APMLogLevel::ErrorSampled, 800017, "Exception on async Experimentation serial queue",
                             exception);
    });
  });
}

void APMEManager::dispatchSyncOnSerialQueue(const std::function<void()>& block) const {
  // The block can be captured by reference because sync returns only after the block has run.
  m_queue.sync([&block] {
    apme_internal::runCatching(block, [](const platform::Exception& exception) {
      monitor().logWithLevel(APMLogLevel::ErrorSampled, 800018, "Exception on sync Experimentation serial queue",
                             exception);
    });
  });
}

std::shared_ptr<APMEClient> APMEManager::registeredClient(const std::string& SDKName) const {
  // Guarded by its own mutex rather than the queue, because task-manager callbacks call this
  // directly.
  std::lock_guard lock(m_clientsMutex);
  auto found = m_registeredClientsBySDKName.find(SDKName);
  return found == m_registeredClientsBySDKName.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<APMEClient>> APMEManager::registeredClients() const {
  std::lock_guard lock(m_clientsMutex);
  std::vector<std::shared_ptr<APMEClient>> clients;
  for (const auto& [name, client] : m_registeredClientsBySDKName) clients.push_back(client);
  return clients;
}

// --- registration and look-up ---------------------------------------------------------------

std::shared_ptr<APMExperimentClient> APMEManager::registerSDKProperty(const APMESDKProperty& property,
                                                                      const platform::Dictionary& defaultFlags) {
  // These checks run on the caller's thread. An empty name, or any default flag that cannot be
  // converted, rejects the whole registration and nothing is queued.
  if (property.name.empty()) {
    monitor().logWithLevel(APMLogLevel::Error, 800001, "Cannot register experiment client with no SDK name");
    return nullptr;
  }
  APMEClient::Flags flags;
  for (const auto& [name, value] : defaultFlags) {
    std::shared_ptr<APMPBFlag> flag = APMPBFlagCreate(platform::Value(name), value);
    if (flag == nullptr) {
      monitor().logWithLevel(APMLogLevel::Error, 800002,
                             "Cannot register experiment client invalid flags. Flag name, value", name, value);
      return nullptr;
    }
    flags[name] = std::move(flag);
  }
  auto client = std::make_shared<APMEClient>(property, flags, weak_from_this());
  // Registration itself is queued, so the client returned below exists before it is registered.
  // Because the queue is serial, any later queued or synchronous call on this manager sees the
  // registration. self keeps the manager alive until the block runs. Re-registering a name
  // replaces the client, its defaults and its request properties.
  dispatchAsyncOnSerialQueue([this, self = shared_from_this(), client, flags] {
    const std::string& name = client->SDKName();
    {
      std::lock_guard lock(m_clientsMutex);
      if (m_registeredClientsBySDKName.contains(name)) {
        monitor().logWithLevel(APMLogLevel::Warning, 800003,
                               "Registered an SDK that has already registered. Default flags will be overwritten. "
                               "SDK name",
                               name);
      }
      m_registeredClientsBySDKName[name] = client;
    }
    m_defaultFlagsBySDKName[name] = flags;
    m_requestBuilder->addSDKProperty(client->SDKProperty());
    monitor().logWithLevel(APMLogLevel::Verbose, 800005, "Registered client", name);
  });
  return client;
}

std::shared_ptr<APMEClient> APMEManager::clientForSDKName(const std::string& SDKName) {
  std::shared_ptr<APMEClient> client;
  dispatchSyncOnSerialQueue([&] { client = registeredClient(SDKName); });
  return client;
}

std::optional<platform::Value> APMEManager::flagValueForFlagName(const std::string& flagName,
                                                                 const std::string& SDKName) {
  if (SDKName.empty()) {
    monitor().logWithLevel(APMLogLevel::Error, 800010, "Cannot retrieve flag value for empty SDK name");
    return std::nullopt;
  }
  if (flagName.empty()) {
    monitor().logWithLevel(APMLogLevel::Error, 800011, "Cannot retrieve flag value for empty flag name");
    return std::nullopt;
  }
  std::optional<platform::Value> result;
  dispatchSyncOnSerialQueue([&] {
    if (!registeredClient(SDKName)) {
      monitor().logWithLevel(APMLogLevel::Warning, 800012, "SDK is not registered yet", SDKName);
      return;
    }
    auto defaults = m_defaultFlagsBySDKName.find(SDKName);
    if (defaults == m_defaultFlagsBySDKName.end()) {
      monitor().logWithLevel(APMLogLevel::Warning, 800013, "Cannot get flag for unregistered SDK. SDK name, flag name",
                             SDKName, flagName);
      return;
    }
    // Finds the flag in one SDK's snapshot. An SDK with no snapshot gives null, which valueOf
    // turns into no value.
    auto flagIn = [&](const SnapshotMap& snapshots) -> std::shared_ptr<APMPBFlag> {
      auto found = snapshots.find(SDKName);
      return found == snapshots.end() ? nullptr : found->second->flagByName(flagName);
    };
    monitor().logWithLevel(APMLogLevel::Verbose, 800015,
                           "Looking for activated flag. SDK name, flag name, activated snapshot", SDKName, flagName);
    // Example: a flag missing from the activated snapshot but valued 5 in the launched one returns
    // 5. The registered default is used only when both layers lack a value.
    if ((result = valueOf(flagIn(m_activatedSnapshotsBySDKName)))) return;
    monitor().logWithLevel(APMLogLevel::Verbose, 800016,
                           "Cannot find activated flag. Looking for launched flag. SDK name, flag name", SDKName,
                           flagName);
    if ((result = valueOf(flagIn(m_launchedSnapshotsBySDKName)))) return;
    auto fallback = defaults->second.find(flagName);
    if (fallback == defaults->second.end()) {
      monitor().logWithLevel(APMLogLevel::Verbose, 800014, "No default flag value. SDK name, flag name", SDKName,
                             flagName);
      return;
    }
    result = valueOf(fallback->second);
    monitor().logWithLevel(APMLogLevel::Verbose, 800019,
                           "Cannot find launched flag. Returned the default flag value. SDK name, flag name", SDKName,
                           flagName);
  });
  return result;
}

std::vector<int64_t> APMEManager::experimentIDs() {
  std::vector<int64_t> ids;
  dispatchSyncOnSerialQueue([&] {
    for (const std::shared_ptr<APMEClient>& client : registeredClients()) {
      // Only clients with no diversion key of their own count; a key that is present but empty
      // still excludes the client. IDs come from the activated snapshots and are sorted ascending,
      // with duplicates kept.
      if (client->SDKProperty().diversionKey) continue;
      auto found = m_activatedSnapshotsBySDKName.find(client->SDKName());
      if (found == m_activatedSnapshotsBySDKName.end()) continue;
      for (const std::shared_ptr<APMEExperiment>& experiment : found->second->experiments()) {
        ids.push_back(experiment->experimentID());
      }
    }
  });
  std::sort(ids.begin(), ids.end());
  return ids;
}

// --- activation, staleness and reset ------------------------------------------------------------

bool APMEManager::activateSnapshotOfSDK(const std::string& SDKName, platform::Error* error) {
  // Only the empty-name case sets error; a missing pending snapshot returns false and leaves error
  // untouched.
  if (SDKName.empty()) {
    APMSetError(error, 1, "SDK name cannot be empty");
    monitor().logWithLevel(APMLogLevel::Warning, 800022, "Cannot activate a pending snapshot for an empty SDK name");
    return false;
  }
  // The stored pending snapshot comes with the task manager's start: an
  // activation asked for before that (at the engine's own start) waits for it
  // instead of finding nothing.
  m_taskManager->waitForStart();
  bool activated = false;
  dispatchSyncOnSerialQueue([&] {
    auto found = m_pendingSnapshotsBySDKName.find(SDKName);
    if (found == m_pendingSnapshotsBySDKName.end()) {
      monitor().logWithLevel(APMLogLevel::Warning, 800023, "No pending snapshot to activate. SDK name", SDKName);
      return;
    }
    const std::shared_ptr<APMESnapshot> pending = found->second;
    const double timestamp = now();
    // A fresh activated snapshot is stamped with now. Experiment 0 goes whole into the launched
    // map, replacing that SDK's launched snapshot, and the flags of every other experiment are
    // merged into the new snapshot under their own experiment's ID.
    std::shared_ptr<APMESnapshot> active = APMESnapshot::initWithSDKName(SDKName, {});
    if (active == nullptr) return;
    active->setTimestamp(timestamp);
    for (const std::shared_ptr<APMEExperiment>& experiment : pending->experiments()) {
      if (experiment->experimentID() == 0) {
        if (std::shared_ptr<APMESnapshot> launched = APMESnapshot::initWithSDKName(SDKName, {experiment})) {
          m_launchedSnapshotsBySDKName[SDKName] = launched;
        }
      } else {
        active->addFlags(experiment->flags(), experiment->experimentID());
      }
    }
    // The activated entry is replaced even when every pending experiment was experiment 0 and the
    // new snapshot got no flags. The pending entry is then removed, and the task manager receives
    // the original pending snapshot with the same timestamp.
    m_activatedSnapshotsBySDKName[SDKName] = active;
    m_pendingSnapshotsBySDKName.erase(found);
    m_taskManager->activatePendingSnapshot(pending, timestamp);
    activated = true;
    monitor().logWithLevel(APMLogLevel::Verbose, 800028, "Successfully activated a snapshot of SDK", SDKName);
  });
  return activated;
}

// Returns -1 for an empty or unregistered SDK, -2 when nothing is activated or its timestamp is
// zero, 1 when the timestamp is more than kStaleInterval seconds away from now, and 0 otherwise.
int64_t APMEManager::activatedSnapshotStatusOfSDKName(const std::string& SDKName) {
  if (SDKName.empty()) {
    monitor().logWithLevel(APMLogLevel::Error, 800024, "Cannot check activated snapshot for empty SDK Name");
    return -1;
  }
  int64_t status = -1;
  dispatchSyncOnSerialQueue([&] {
    if (!registeredClient(SDKName)) return;
    auto found = m_activatedSnapshotsBySDKName.find(SDKName);
    if (found == m_activatedSnapshotsBySDKName.end() ||
        std::fabs(found->second->timestamp()) < std::numeric_limits<double>::epsilon()) {
      status = -2;
      return;
    }
    // Example: with timestamp t, now at t + kStaleInterval gives 0 and one second later gives 1.
    // Because of fabs, a timestamp in the future counts the same way.
    status = std::fabs(found->second->timestamp() - now()) > kStaleInterval ? 1 : 0;
  });
  return status;
}

void APMEManager::resetToDefaultsOfSDKName(const std::string& SDKName) {
  if (SDKName.empty()) {
    monitor().logWithLevel(APMLogLevel::Error, 800025, "Cannot reset to defaults for empty SDK Name");
    return;
  }
  dispatchSyncOnSerialQueue([&] {
    // Only the activated entry is removed; the pending and launched entries stay, so lookups fall
    // back to the launched flag and then the default. When nothing was activated, the task manager
    // is not told.
    if (m_activatedSnapshotsBySDKName.erase(SDKName) == 0) {
      monitor().logWithLevel(APMLogLevel::Error, 800026, "Cannot reset to defaults for unregistered SDK name", SDKName);
      return;
    }
    m_taskManager->resetToDefaultsForSDKName(SDKName);
    monitor().logWithLevel(APMLogLevel::Verbose, 800027, "Reset all experiments to default. SDK name", SDKName);
  });
}

void APMEManager::reset() {
  std::weak_ptr<APMEManager> weak = weak_from_this();
  // Queued with a weak pointer, so the block does nothing if the manager is released before it
  // runs. Registrations and default flags survive the reset.
  dispatchAsyncOnSerialQueue([weak] {
    std::shared_ptr<APMEManager> self = weak.lock();
    if (!self) return;
    self->m_taskManager->reset();
    self->m_activatedSnapshotsBySDKName.clear();
    self->m_pendingSnapshotsBySDKName.clear();
    self->m_launchedSnapshotsBySDKName.clear();
  });
}

void APMEManager::clearAndDelete() {
  std::weak_ptr<APMEManager> weak = weak_from_this();
  // Works like reset, but asks the task manager to clear and delete instead of reset.
  dispatchAsyncOnSerialQueue([weak] {
    std::shared_ptr<APMEManager> self = weak.lock();
    if (!self) return;
    self->m_taskManager->clearAndDelete();
    self->m_activatedSnapshotsBySDKName.clear();
    self->m_pendingSnapshotsBySDKName.clear();
    self->m_launchedSnapshotsBySDKName.clear();
  });
}

// --- the task manager's calls -------------------------------------------------------------------

bool APMEManager::taskManagerShouldFetchExperiments(APMETaskManager&) {
  // True as soon as one client has no observer or its observer asks for a fetch; with no
  // registered clients, false.
  for (const std::shared_ptr<APMEClient>& client : registeredClients()) {
    std::shared_ptr<APMEExperimentObserverDelegate> observer = client->delegate();
    if (!observer || observer->shouldFetchExperimentsForClient(*client)) return true;
  }
  return false;
}

void APMEManager::taskManagerDidStartWithActivatedSnapshots(APMETaskManager&, const Snapshots& activated,
                                                            const Snapshots& pending, const Snapshots& launched) {
  std::weak_ptr<APMEManager> weak = weak_from_this();
  dispatchAsyncOnSerialQueue([weak, activated, pending, launched] {
    std::shared_ptr<APMEManager> self = weak.lock();
    if (!self) return;
    // Copies are merged into the maps without clearing them first; a later snapshot for the same
    // SDK name overwrites an earlier one.
    auto store = [](const Snapshots& snapshots, SnapshotMap& into) {
      for (const std::shared_ptr<APMESnapshot>& snapshot : snapshots) {
        if (std::shared_ptr<APMESnapshot> copied = snapshot->copy()) into[copied->SDKName()] = copied;
      }
    };
    store(activated, self->m_activatedSnapshotsBySDKName);
    store(pending, self->m_pendingSnapshotsBySDKName);
    store(launched, self->m_launchedSnapshotsBySDKName);
  });
}

void APMEManager::taskManagerDidFinishFetchingExperimentSnapshots(APMETaskManager&, const Snapshots& snapshots,
                                                                  const std::optional<Errors>& errors) {
  if (snapshots.empty() && (!errors || errors->empty())) {
    monitor().logWithLevel(APMLogLevel::Warning, 800020, "No pending snapshots to notify the clients");
    return;
  }
  std::weak_ptr<APMEManager> weak = weak_from_this();
  dispatchAsyncOnSerialQueue([weak, snapshots, errors] {
    std::shared_ptr<APMEManager> self = weak.lock();
    if (!self) return;
    Snapshots observed;
    // Every fetched copy replaces the SDK's pending entry. Only copies whose client has an
    // observer are marked manually activated and sent to upsertPendingSnapshots; the rest are kept
    // in the map without being sent.
    for (const std::shared_ptr<APMESnapshot>& snapshot : snapshots) {
      std::shared_ptr<APMESnapshot> copied = snapshot->copy();
      if (copied == nullptr) continue;
      std::shared_ptr<APMEClient> client = self->registeredClient(copied->SDKName());
      if (client && client->delegate()) {
        copied->setManuallyActivated(true);
        observed.push_back(copied);
      }
      self->m_pendingSnapshotsBySDKName[copied->SDKName()] = copied;
    }
    if (errors) {
      // Fetch errors reach each registered client's observer on the serial queue. Names with no
      // registered client or no observer are skipped.
      for (const auto& [name, error] : *errors) {
        std::shared_ptr<APMEClient> client = self->registeredClient(name);
        if (!client) continue;
        if (std::shared_ptr<APMEExperimentObserverDelegate> observer = client->delegate()) {
          observer->clientDidReceiveFetchError(*client, error);
        }
      }
    }
    if (!observed.empty()) self->m_taskManager->upsertPendingSnapshots(observed);
  });
}

void APMEManager::taskManagerDidUpsertPendingSnapshots(APMETaskManager&, const Snapshots& snapshots) {
  // Runs on the caller's thread. Each notification goes to the main queue and reads the observer
  // again there, since it may be gone by then. The error below is also logged when the SDK is not
  // registered at all.
  for (const std::shared_ptr<APMESnapshot>& snapshot : snapshots) {
    std::shared_ptr<APMEClient> client = registeredClient(snapshot->SDKName());
    if (!client || !client->delegate()) {
      monitor().logWithLevel(APMLogLevel::Error, 800021,
                             "Cannot notify new snapshot for SDK because the delegate does not implement "
                             "-clientDidReceiveNewSnapshot:");
      continue;
    }
    platform::mainQueue().async([client] {
      if (std::shared_ptr<APMEExperimentObserverDelegate> observer = client->delegate()) {
        observer->clientDidReceiveNewSnapshot(*client);
      }
    });
  }
}
