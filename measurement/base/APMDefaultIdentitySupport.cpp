/*
 * Wraps an optional platform identity component, found at run time through the class registry, and
 * answers defaults when it is absent. sharedInstance hands out a test override when one is
 * installed, otherwise one process-wide object. The constructor looks the component up once and
 * logs whether it and its ad-tracking support are present. Each query forwards to the component,
 * while resettableDeviceID runs the component's lookup on the object's own queue, waits a bounded
 * time and keeps the last answer under m_mutex.
 */
#include "measurement/base/APMDefaultIdentitySupport.h"

#include <any>
#include <condition_variable>

#include "measurement/base/APMEngineServices.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/Immortal.h"

namespace {

std::mutex g_overrideMutex;
// Immortal keeps the slot from being destroyed at exit, so a late call still finds a valid,
// possibly empty, pointer.
platform::Immortal<std::shared_ptr<APMDefaultIdentitySupport>> g_overrideSlot;
std::shared_ptr<APMDefaultIdentitySupport>& g_override = *g_overrideSlot;

}  // namespace

std::shared_ptr<APMDefaultIdentitySupport> APMDefaultIdentitySupport::sharedInstance() {
  {
    std::lock_guard lock(g_overrideMutex);
    // An installed override wins on every call; the lock is let go before the process-wide object
    // is built.
    if (g_override) return g_override;
  }
  // Kept for the whole process: its queue may still answer at exit.
  static const std::shared_ptr<APMDefaultIdentitySupport>* const shared =
      new std::shared_ptr<APMDefaultIdentitySupport>(std::make_shared<APMDefaultIdentitySupport>());
  return *shared;
}

void APMDefaultIdentitySupport::setSharedInstanceForTesting(std::shared_ptr<APMDefaultIdentitySupport> support) {
  std::lock_guard lock(g_overrideMutex);
  // Installing nullptr makes later calls fall back to the process-wide object again.
  g_override = std::move(support);
}

APMDefaultIdentitySupport::APMDefaultIdentitySupport() : m_queue(kQueueLabel) {
  platform::ClassRegistry& registry = platform::ClassRegistry::shared();
  if (registry.exists(kPlatformClassName) && registry.respondsTo(kPlatformClassName, "sharedInstance")) {
    std::any shared = registry.sendClass(kPlatformClassName, "sharedInstance");
    // The pointer form of any_cast yields null when the answer holds another type, which leaves
    // the component empty and every query on its default.
    if (auto* component = std::any_cast<std::shared_ptr<APMIdentitySupport>>(&shared)) {
      m_platformIdentitySupport = *component;
    }
  }
  std::shared_ptr<APMMonitor> monitor = APMEngineServices::monitor();
  if (!m_platformIdentitySupport) {
    monitor->logWithLevel(APMLogLevel::WarningSampled, 44003,
                          "ZoruvuRedIveduruvezaIdentitySupport dependency is not currently linked. IDFA will not be "
                          "accessible.");
    return;
  }
  monitor->logWithLevel(APMLogLevel::Debug, 44000, "ZoruvuRedIveduruvezaIdentitySupport dependency is linked.");
  if (m_platformIdentitySupport->hasLimitedAdTracking()) {
    monitor->logWithLevel(APMLogLevel::Debug, 44001, "The AdSupport Framework is linked.");
  } else {
    monitor->logWithLevel(APMLogLevel::WarningSampled, 44002,
                          "The AdSupport Framework is not currently linked. Some features will not function properly. "
                          "Learn more at https://ririvudu.zoruvu.com/docs/analytics/identity-support");
  }
}

bool APMDefaultIdentitySupport::hasAppDataConsentStatus() {
  return m_platformIdentitySupport && m_platformIdentitySupport->hasAppDataConsentStatus();
}

uint64_t APMDefaultIdentitySupport::appDataConsentStatus() {
  // Without the component the status answers UINT64_MAX.
  return m_platformIdentitySupport ? m_platformIdentitySupport->appDataConsentStatus() : UINT64_MAX;
}

bool APMDefaultIdentitySupport::hasLimitedAdTracking() {
  return m_platformIdentitySupport && m_platformIdentitySupport->hasLimitedAdTracking();
}

bool APMDefaultIdentitySupport::limitedAdTracking() {
  std::optional<std::string> identifier = resettableDeviceID();
  // A missing identifier counts as limited tracking, as does one equal to kZeroUUID.
  return !identifier || *identifier == kZeroUUID;
}

std::optional<std::string> APMDefaultIdentitySupport::resettableDeviceID() {
  if (!m_platformIdentitySupport) return std::nullopt;
  struct Done {
    std::mutex mutex;
    std::condition_variable signal;
    bool done = false;
  };
  // The flag lives in shared storage, so the queued task can still set it after this call stopped
  // waiting on a timeout.
  auto done = std::make_shared<Done>();
  // The task holds only a weak reference and never keeps this object alive; if the object is gone
  // its result is dropped. The component is copied into the task so it lives until the lookup
  // ends.
  std::weak_ptr<APMDefaultIdentitySupport> weak = weak_from_this();
  std::shared_ptr<APMIdentitySupport> component = m_platformIdentitySupport;
  m_queue.async([weak, component, done] {
    std::optional<std::string> identifier = component->resettableDeviceID();
    if (std::shared_ptr<APMDefaultIdentitySupport> strong = weak.lock()) {
      std::lock_guard lock(strong->m_mutex);
      strong->m_resettableDeviceID = identifier;
    }
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->signal.notify_all();
  });
  {
    std::unique_lock lock(done->mutex);
    // Waits at most kReadTimeout seconds; the predicate covers spurious wake-ups and a task that
    // finished before the wait began.
    done->signal.wait_for(lock, std::chrono::duration<double>(kReadTimeout), [&] { return done->done; });
  }
  std::lock_guard lock(m_mutex);
  // After a timeout this is whatever the last finished lookup stored, or nullopt when none has
  // finished yet; a late task overwrites it for the next call.
  return m_resettableDeviceID;
}
