/*
 * Builds and holds one SDK's experiment snapshot: a name, a creation time, a manual-activation
 * mark and experiments keyed by experiment ID. Both the list and the protobuf routes end in
 * initWithSDKName, which copies each experiment into the map. Flags can be added later into an
 * existing or a new experiment. Every read and write goes through m_mutex, and experiments()
 * returns a copy of the list, so callers such as flagByName iterate without holding the lock.
 */
#include "measurement/features/experiments/APMESnapshot.h"

#include "measurement/features/experiments/APMEMonitor.h"
#include "measurement/features/internal/APMFeatureSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/time/Clock.h"

std::shared_ptr<APMESnapshot> APMESnapshot::initWithSDKName(
    const std::string& SDKName, const std::vector<std::shared_ptr<APMEExperiment>>& experiments) {
  if (SDKName.empty()) {
    experimentMonitor().logWithLevel(APMLogLevel::ErrorSampledSilent, 840000,
                                     "Cannot create snapshot with an invalid SDK name");
    return nullptr;
  }
  auto snapshot = std::make_shared<APMESnapshot>(SDKName, now());
  for (const std::shared_ptr<APMEExperiment>& experiment : experiments) {
    std::shared_ptr<APMEExperiment> copied = experiment ? experiment->copy() : nullptr;
    // One bad entry rejects the whole snapshot: two valid experiments and one null give nullptr,
    // not a snapshot of two.
    if (copied == nullptr) {
      experimentMonitor().logWithLevel(APMLogLevel::ErrorSampledSilent, 840002,
                                       "Cannot create snapshot with an invalid experiment");
      return nullptr;
    }
    // A repeated experiment ID keeps the last one, and experiments() comes back in map key order.
    snapshot->m_experimentsByExperimentID[copied->experimentID()] = std::move(copied);
  }
  return snapshot;
}

std::shared_ptr<APMESnapshot> APMESnapshot::initWithProtobuf(const NANOMessageBase& message) {
  std::vector<std::shared_ptr<APMEExperiment>> experiments;
  // Experiments whose protobuf does not parse are dropped quietly here, unlike null entries passed
  // straight to initWithSDKName.
  for (const APMPBMessageView& item : APMPBGetMessageViews(&message, APMPBSnapshotSlot::kExperiments)) {
    if (std::shared_ptr<APMEExperiment> experiment = APMEExperiment::initWithProtobuf(item)) {
      experiments.push_back(std::move(experiment));
    }
  }
  // A missing name becomes empty, which initWithSDKName rejects with 840000.
  return initWithSDKName(APMPBGetString(&message, APMPBSnapshotSlot::kSdkName).value_or(""), experiments);
}

std::vector<std::shared_ptr<APMEExperiment>> APMESnapshot::experiments() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::shared_ptr<APMEExperiment>> experiments;
  experiments.reserve(m_experimentsByExperimentID.size());
  for (const auto& [experimentID, experiment] : m_experimentsByExperimentID) experiments.push_back(experiment);
  return experiments;
}

// Experiments are searched in key order and the first that has the name wins, so a flag found in
// experiments 3 and 7 is read from 3.
std::shared_ptr<APMPBFlag> APMESnapshot::flagByName(const std::string& name) const {
  for (const std::shared_ptr<APMEExperiment>& experiment : experiments()) {
    if (std::shared_ptr<APMPBFlag> flag = experiment->flagWithName(name)) return flag;
  }
  return nullptr;
}

void APMESnapshot::addFlag(const std::shared_ptr<APMPBFlag>& flag, int64_t experimentID) {
  if (flag == nullptr) {
    experimentMonitor().logWithLevel(APMLogLevel::ErrorSampledSilent, 840004,
                                     "Cannot add an invalid flag into a snapshot", experimentID);
    return;
  }
  std::lock_guard lock(m_mutex);
  // operator[] inserts an empty slot for a new ID; if the experiment cannot be built, the slot is
  // erased so experiments() never returns a null entry.
  std::shared_ptr<APMEExperiment>& experiment = m_experimentsByExperimentID[experimentID];
  if (experiment) {
    experiment->addFlag(flag);
  } else {
    experiment = APMEExperiment::initWithExperimentID(experimentID, {flag});
    if (experiment == nullptr) m_experimentsByExperimentID.erase(experimentID);
  }
}

void APMESnapshot::addFlags(const std::vector<std::shared_ptr<APMPBFlag>>& flags, int64_t experimentID) {
  for (const std::shared_ptr<APMPBFlag>& flag : flags) addFlag(flag, experimentID);
}

// Rebuilds through initWithSDKName, so the experiments are copied again, the timestamp becomes the
// current time and the manual-activation mark is not carried over.
std::shared_ptr<APMESnapshot> APMESnapshot::copy() const { return initWithSDKName(m_SDKName, experiments()); }

// Only the name and the experiments are written; the timestamp and the manual mark are not part of
// the message, and experiments whose proto() is null are left out.
std::shared_ptr<APMPBSnapshot> APMESnapshot::proto() const {
  std::shared_ptr<APMPBSnapshot> message = APMPBSnapshot::initWithMessageInfo(nullptr);
  if (message == nullptr) return nullptr;
  APMPBSetString(message.get(), APMPBSnapshotSlot::kSdkName, m_SDKName);
  platform::Array items;
  for (const std::shared_ptr<APMEExperiment>& experiment : experiments()) {
    if (std::shared_ptr<APMPBExperiment> proto = experiment->proto()) items.append(APMPBObjectValue(proto));
  }
  APMPBSetArray(message.get(), APMPBSnapshotSlot::kExperiments, items);
  return message;
}

double APMESnapshot::timestamp() const {
  std::lock_guard lock(m_mutex);
  return m_timestamp;
}

void APMESnapshot::setTimestamp(double timestamp) {
  std::lock_guard lock(m_mutex);
  m_timestamp = timestamp;
}

bool APMESnapshot::manuallyActivated() const {
  std::lock_guard lock(m_mutex);
  return m_manuallyActivated;
}

void APMESnapshot::setManuallyActivated(bool manuallyActivated) {
  std::lock_guard lock(m_mutex);
  m_manuallyActivated = manuallyActivated;
}
