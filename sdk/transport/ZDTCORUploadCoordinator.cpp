/*
 * Decides when, and under which network conditions, the registered uploaders are asked to upload
 * their targets. A repeating timer on the coordinator's serial queue calls tick. tick skips while
 * the app is in the background, derives conditions from the reachability flags source and asks
 * every uploader the registrar lists. forceUploadForTarget does the same for one target with the
 * high-priority bit added. The timer is touched only on the queue, and every queued block holds a
 * weak pointer, so pending work on a destroyed coordinator becomes a no-op. The lifecycle
 * callbacks start the timer on foreground and stop it on background or termination.
 */
#include "sdk/transport/ZDTCORUploadCoordinator.h"

#include <set>

#include "sdk/transport/ZDTCORConsoleLogger.h"
#include "sdk/transport/ZDTCORPlatform.h"
#include "sdk/transport/ZDTCORReachability.h"
#include "sdk/transport/ZDTCORRegistrar.h"

std::shared_ptr<ZDTCORUploadCoordinator> ZDTCORUploadCoordinator::sharedInstance() {
  // Only the shared instance starts its timer at creation. Other instances, such as those in
  // tests, start only through startTimer or appWillForeground.
  static const auto* const shared = new std::shared_ptr<ZDTCORUploadCoordinator>([] {
    auto coordinator = std::make_shared<ZDTCORUploadCoordinator>(ZDTCORRegistrar::sharedInstance(),
                                                                 ZDTCORApplication::sharedApplication(),
                                                                 [] { return ZDTCORReachability::currentFlags(); });
    coordinator->startTimer();
    return coordinator;
  }());
  return *shared;
}

ZDTCORUploadCoordinator::ZDTCORUploadCoordinator(std::shared_ptr<ZDTCORRegistrar> registrar,
                                                 std::shared_ptr<ZDTCORApplicationProtocol> application,
                                                 FlagsSource flags)
    : m_queue("com.zoruvu.ZDTCORUploadCoordinator"),
      m_registrar(std::move(registrar)),
      m_application(std::move(application)),
      m_flags(std::move(flags)) {}

void ZDTCORUploadCoordinator::startTimer() {
  // weak_from_this needs the coordinator to be owned by a shared_ptr. Otherwise the weak pointer
  // is empty, and the queued block returns without starting anything.
  std::weak_ptr<ZDTCORUploadCoordinator> weak = weak_from_this();
  m_queue.async([weak] {
    auto self = weak.lock();
    // An existing timer makes repeated starts, such as one on every foreground, a no-op.
    if (!self || self->m_timer) return;
    self->m_timer = std::make_unique<platform::Timer>(
        self->m_queue, kTimerStartDelay, static_cast<double>(kTimerInterval) / 1e9,
        [weak] {
          if (auto coordinator = weak.lock()) coordinator->tick();
        },
        static_cast<double>(kTimerLeeway) / 1e9);
    ZDTCORLogDebug("Upload timer started");
    self->m_timer->start();
  });
}

void ZDTCORUploadCoordinator::stopTimer() {
  // Already on the queue, the stop runs at once; a hop through async would wait until the current
  // block finished.
  if (m_queue.isCurrent()) {
    stopTimerOnQueue();
    return;
  }
  std::weak_ptr<ZDTCORUploadCoordinator> weak = weak_from_this();
  m_queue.async([weak] {
    if (auto self = weak.lock()) self->stopTimerOnQueue();
  });
}

void ZDTCORUploadCoordinator::stopTimerOnQueue() {
  if (!m_timer) return;
  m_timer->cancel();
  m_timer.reset();
}

bool ZDTCORUploadCoordinator::isTimerRunning() const {
  if (m_queue.isCurrent()) return m_timer != nullptr;
  // From another thread, sync waits behind blocks already queued, so a start or stop requested
  // just before is reflected in the answer.
  return m_queue.sync([this] { return m_timer != nullptr; });
}

void ZDTCORUploadCoordinator::tick() {
  // A null adapter counts as foreground.
  if (m_application && m_application->isRunningInBackground()) return;
  ZDTCORUploadConditions conditions = uploadConditions();
  ZDTCORLogDebug("Upload timer fired");
  std::vector<int64_t> targets;
  // Only the targets are collected here; uploadTargets looks the uploaders up again when its block
  // runs.
  for (const auto& [target, uploader] : m_registrar->targetToUploader()) targets.push_back(target);
  uploadTargets(std::move(targets), conditions);
}

void ZDTCORUploadCoordinator::forceUploadForTarget(int64_t target) {
  std::weak_ptr<ZDTCORUploadCoordinator> weak = weak_from_this();
  m_queue.async([weak, target] {
    auto self = weak.lock();
    if (!self) return;
    ZDTCORLogDebug("Forcing an upload of target " + std::to_string(target));
    // The conditions are read when the block runs, not when the upload was forced. A no-network
    // result still makes uploadTargets skip the upload, despite the high-priority bit.
    self->uploadTargets({target}, self->uploadConditions() | ZDTCORUploadConditionHighPriority);
  });
}

void ZDTCORUploadCoordinator::uploadTargets(std::vector<int64_t> targets, ZDTCORUploadConditions conditions) {
  std::weak_ptr<ZDTCORUploadCoordinator> weak = weak_from_this();
  m_queue.async([weak, targets = std::move(targets), conditions] {
    auto self = weak.lock();
    // The no-network bit drops the whole request, even when combined with other bits.
    if (!self || (conditions & ZDTCORUploadConditionNoNetwork) != 0) return;
    std::map<int64_t, std::shared_ptr<ZDTCORUploader>> uploaders = self->m_registrar->targetToUploader();
    for (int64_t target : targets) {
      auto uploader = uploaders.find(target);
      if (uploader != uploaders.end() && uploader->second) {
        // The target is narrowed to 32 bits for the uploader's interface.
        uploader->second->uploadTarget(static_cast<int32_t>(target), conditions);
      }
    }
  });
}

ZDTCORUploadConditions ZDTCORUploadCoordinator::uploadConditions() const {
  // With no flags source, the flags are taken as 0.
  platform::ReachabilityFlags flags = m_flags ? m_flags() : 0;
  if (!ZDTCORReachabilityFlagsReachable(flags)) return ZDTCORUploadConditionNoNetwork;
  // A reachable network that includes WWAN gives mobile data; any other reachable network gives
  // wifi.
  return ZDTCORReachabilityFlagsContainWWAN(flags) ? ZDTCORUploadConditionMobileData : ZDTCORUploadConditionWifiData;
}

void ZDTCORUploadCoordinator::signalToStoragesToCheckExpirations() {
  // One storage can be registered for several targets; the set of raw pointers makes each storage
  // check its expirations only once.
  std::set<ZDTCORStorageProtocol*> asked;
  for (const auto& [target, storage] : m_registrar->targetToStorage()) {
    if (storage && asked.insert(storage.get()).second) storage->checkForExpirations();
  }
}

std::shared_ptr<ZDTCORStorageProtocol> ZDTCORUploadCoordinator::storageForTarget(int64_t target) const {
  auto storages = m_registrar->targetToStorage();
  auto found = storages.find(target);
  std::shared_ptr<ZDTCORStorageProtocol> storage = found != storages.end() ? found->second : nullptr;
  // The assertion only reports; an unregistered target still returns nullptr to the caller.
  ZDTCORAssert(storage != nullptr, "A storage must be registered for target " + std::to_string(target));
  return storage;
}

void ZDTCORUploadCoordinator::appWillForeground(ZDTCORApplicationProtocol&) {
  startTimer();
  signalToStoragesToCheckExpirations();
}

void ZDTCORUploadCoordinator::appWillBackground(ZDTCORApplicationProtocol&) { stopTimer(); }

void ZDTCORUploadCoordinator::appWillTerminate(ZDTCORApplicationProtocol&) { stopTimer(); }
