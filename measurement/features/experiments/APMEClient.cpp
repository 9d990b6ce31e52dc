/*
 * A per-SDK handle that forwards flag lookups, snapshot activation, staleness checks and resets to
 * the experiment manager, always keyed by SDKName(). The manager is held weakly, so once it is
 * gone each call returns nullopt or false, or does nothing. The delegate is a weak reference
 * guarded by m_mutex, so it can be read and set from any thread.
 */
#include "measurement/features/experiments/APMEClient.h"

#include "measurement/features/experiments/APMEManager.h"
#include "measurement/features/experiments/APMEMonitor.h"

APMEClient::APMEClient(APMESDKProperty property, Flags defaultFlags, std::weak_ptr<APMEManager> manager)
    : m_property(std::move(property)), m_defaultFlags(std::move(defaultFlags)), m_manager(std::move(manager)) {}

std::optional<platform::Value> APMEClient::valueForFlag(const std::string& name) {
  // Empty names are logged and rejected before the manager is consulted.
  if (name.empty()) {
    APMEMonitor::shared().logWithLevel(APMLogLevel::Error, 830002, "Cannot get value for empty flag name");
    return std::nullopt;
  }
  std::shared_ptr<APMEManager> manager = m_manager.lock();
  return manager ? manager->flagValueForFlagName(name, SDKName()) : std::nullopt;
}

bool APMEClient::activateLatestSnapshot(platform::Error* error) {
  std::shared_ptr<APMEManager> manager = m_manager.lock();
  return manager && manager->activateSnapshotOfSDK(SDKName(), error);
}

bool APMEClient::hasStaleSnapshot() {
  std::shared_ptr<APMEManager> manager = m_manager.lock();
  // Only a status of 1 from the manager counts as stale.
  return manager && manager->activatedSnapshotStatusOfSDKName(SDKName()) == 1;
}

void APMEClient::resetToDefaults() {
  if (std::shared_ptr<APMEManager> manager = m_manager.lock()) manager->resetToDefaultsOfSDKName(SDKName());
}

std::shared_ptr<APMEExperimentObserverDelegate> APMEClient::delegate() const {
  std::lock_guard lock(m_mutex);
  return m_delegate.lock();
}

void APMEClient::setDelegate(std::weak_ptr<APMEExperimentObserverDelegate> delegate) {
  std::lock_guard lock(m_mutex);
  m_delegate = std::move(delegate);
}
