// APMMeasurement: the measurement engine. One process-wide object, created
// once by the analytics front on its queue "APMAnalyticsQueue" and never
// destroyed, that owns the measurement database, settings, identity, network
// client, upload alarm and the worker queue "com.zoruvu.vuve.worker", and
// through which every event, user property, upload and configuration fetch
// passes.
//
// Life: absent -> created (initializeSharedInstanceWithAppID, once per
// process; an empty app ID leaves the process without an engine for good)
// -> started (the first successful start-up sequence on the worker queue,
// run under the start-up lock) <-> enabled / disabled through setEnabled. A
// deactivated engine exists but never starts. The database, settings and
// components are made by the start-up sequence, not at creation.
//
// Queues: the public entry points only schedule blocks on the worker queue,
// under block IDs "APMMeasurement:<number>", holding the engine weakly.
// Every method whose name ends in OnWorkerQueue, here or in the engine's
// parts, runs there, and so does every other method of a part that its
// header does not say runs elsewhere: each first checks it does
// (APMScheduler::checkOnWorkerQueue, a thread-local compare), which fails
// the tests when it does not and otherwise logs 30001 or 30006 and goes on.
// Notification handlers run on the posting (main) thread and only
// schedule, except the synchronous write of the persisted configuration. The flags read from
// other queues (enabled, the two start options, the initialisation mark)
// are atomics; the components made by the start-up sequence are published
// under a lock.
//
// Access: the public members are the entry points that the front, the
// connector, the app and the probes call, plus the read-only accessors;
// everything that runs on the worker queue is private. Tests, probes and
// benchmarks reach private work through APMMeasurementTestAccess
// (tests/APMMeasurementTestAccess.h) only. Each area keeps its state in a
// member of its own (m_components);
// the event road, the upload, the bundling, the configuration fetch, the
// audience store, the deferred deep link and the two on-device conversion
// protocols are classes of their own, APMEventRoad (m_eventRoad),
// APMUploader (m_uploader), APMBundler (m_bundler),
// APMConfigFetcher (m_configFetcher), APMAudienceStore (m_audiences),
// APMDeferredDeepLink (m_deferredDeepLink), APMOnDeviceConversion
// (m_onDeviceConversion) and APMAdsOnDeviceConversion
// (m_adsOnDeviceConversion), each built with a narrow view of the engine;
// so are the TCF consent data, APMTCFConsent (m_tcfConsent), the
// screen-view and session reporters, APMSessionReporting (m_sessions), the
// engine's own reports, APMEngineReports (m_reports), the user-property
// store with the wipe-out, APMUserState (m_userState), the opened
// addresses, APMDeepLinks (m_deepLinks), the search ads, lifetime value and
// the engine's side of on-device conversion, APMConversionMeasurement
// (m_conversion), the life-cycle observers, APMLifeCycle (m_lifeCycle), the
// event entry, APMEventEntry (m_eventEntry), and the engine's side of the
// conditional user properties, APMConditionalUserProperties
// (m_conditionalUserProperties).
//
// A part reaches the engine through its view of the engine only (its
// Engine interface: the components, and the engine's lifetime, worker
// queue, switch or creation time where it needs them), and each other part
// through that part's view (APM<Part>View: what the others ask of it), never
// through the engine: the constructor connects the parts once all are made.
// Each part alone writes its own state; the others ask it.
//
// The engine's work is split by category, each in a file of its own (a
// concern of several files in a folder of its own):
//   APMMeasurement.cpp              creation, start-up, enabling
//   APMMeasurementParts.cpp         the constructor; the views of the engine its parts are built with
//   events/APMMeasurementEventLogging.cpp  the event entry points
//   events/APMEventEntry.cpp        the event entry, default parameters, backfill (class APMEventEntry)
//   events/APMEventRoad.cpp         the worker-queue road of an event to a raw event (class APMEventRoad)
//   events/APMConditionalUserProperties.cpp  conditional user properties in the event road
//                                   (class APMConditionalUserProperties)
//   reports/APMMeasurementReports.cpp  the "_npa" value and the session reporter (entry points)
//   reports/APMEngineReports.cpp    first open, sessions, updates, campaigns, "_npa" (class APMEngineReports)
//   reports/APMSessionReporting.cpp the screen-view and session reporters (class APMSessionReporting)
//   user-state/APMMeasurementUserState.cpp  user properties, session ID, reset, purchases (entry points)
//   user-state/APMUserState.cpp     user-property store, identity recovery, wipe-out (class APMUserState)
//   bundles/APMBundler.cpp          bundle building (class APMBundler)
//   bundles/APMBundlerSampling.cpp  event sampling (class APMBundler)
//   upload/APMUploader.cpp          upload scheduling and batch upload (class APMUploader)
//   APMConfigFetcher.cpp            the configuration fetch (class APMConfigFetcher)
//   APMAudienceStore.cpp            the audience store and its evaluations (class APMAudienceStore)
//   deep-links/APMMeasurementDeepLinks.cpp  the entry points of opened addresses and the sZTM preview
//   deep-links/APMDeepLinks.cpp     deep links, campaigns, debug mode by address (class APMDeepLinks)
//   deep-links/APMDeferredDeepLink.cpp  the deferred deep link (class APMDeferredDeepLink)
//   APMTCFConsent.cpp               the TCF consent data (class APMTCFConsent)
//   APMLifeCycle.cpp                the life-cycle observers and handlers (class APMLifeCycle)
//   conversion/APMConversionMeasurement.cpp  search ads, lifetime value, the engine's side of on-device
//                                   conversion (class APMConversionMeasurement)
//   conversion/APMOnDeviceConversion.cpp  on-device conversion, first protocol (class APMOnDeviceConversion)
//   conversion/APMAdsOnDeviceConversion.cpp  on-device conversion, second protocol
//                                   (class APMAdsOnDeviceConversion)
// Steps of the start-up sequence that belong to another category are
// methods of that category's file; so are the steps of an event's way that
// the event road reaches through its view of the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "measurement/base/APMDailyCounts.h"
#include "measurement/base/APMEvent.h"
#include "measurement/base/APMExperimentManager.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/base/APMRawEventData.h"
#include "measurement/base/APMUserAttribute.h"
#include "measurement/base/APMValue.h"
#include "measurement/engine/APMAudienceStore.h"
#include "measurement/engine/APMConfigFetcher.h"
#include "measurement/engine/APMLifeCycle.h"
#include "measurement/engine/APMTCFConsent.h"
#include "measurement/engine/bundles/APMBundler.h"
#include "measurement/engine/conversion/APMAdsOnDeviceConversion.h"
#include "measurement/engine/conversion/APMConversionMeasurement.h"
#include "measurement/engine/conversion/APMOnDeviceConversion.h"
#include "measurement/engine/deep-links/APMDeepLinks.h"
#include "measurement/engine/deep-links/APMDeferredDeepLink.h"
#include "measurement/engine/events/APMConditionalUserProperties.h"
#include "measurement/engine/events/APMEventEntry.h"
#include "measurement/engine/events/APMEventRoad.h"
#include "measurement/engine/reports/APMEngineReports.h"
#include "measurement/engine/reports/APMSessionReporting.h"
#include "measurement/engine/upload/APMUploader.h"
#include "measurement/engine/user-state/APMUserState.h"
#include "measurement/messages/APMPBMessage.h"
#include "platform/app/PurchaseStore.h"
#include "platform/app/UserActivity.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/values/Value.h"
#include "sdk/utilities/ZULNetwork.h"

class APMAlarm;
class APMAudience;
class APMAudienceTimestampsCache;
class APMDatabase;
class APMEventAggregates;
class APMIdentity;
class APMPersistedConfig;
class APMRemoteConfig;
class APMScheduler;
class APMSessionReporter;
class APMTCFClient;

// A delegate the engine keeps (weakly) and never calls.
class APMMeasurementDelegate {
 public:
  virtual ~APMMeasurementDelegate() = default;
};

class APMMeasurement : public ZULNetworkReachabilityDelegate,
                       public ZULNetworkLoggerDelegate,
                       public std::enable_shared_from_this<APMMeasurement> {
 public:
  static constexpr const char* kDefaultVersionText = "120500000";
  static constexpr const char* kDocumentationReference = "See the analytics debugging guide of the SDK documentation.";
  // Where the deferred deep link is asked for (APP_SERVICES_URL applies).
  static constexpr const char* kDeferredDeepLinkServiceURL = APMDeferredDeepLink::kServiceURL;
  static constexpr const char* kDeferredDeepLinkPath = APMDeferredDeepLink::kPath;
  static constexpr const char* kSZTMPreviewHeader = APMDeepLinks::kSZTMPreviewHeader;
  static constexpr const char* kLaunchOptionsURLKey = APMDeepLinks::kLaunchOptionsURLKey;
  static constexpr const char* kLaunchOptionsUserActivityDictionaryKey =
      APMDeepLinks::kLaunchOptionsUserActivityDictionaryKey;
  // In that dictionary: the activity as an opaque platform::UserActivity.
  static constexpr const char* kLaunchOptionsUserActivityKey = APMDeepLinks::kLaunchOptionsUserActivityKey;

  // The interceptor of public events (origin, name, parameters, timestamp).
  using LogEventInterceptor = APMEventEntry::LogEventInterceptor;
  using SessionIDCompletion = std::function<void(int64_t sessionID, std::optional<platform::Error> error)>;
  using UserPropertiesCallback = std::function<void(platform::Dictionary properties)>;
  using QueuedBundle = std::pair<std::shared_ptr<APMPBMeasurementBundle>, int64_t>;
  // The sampling roll: a uniform integer in [0, rate).
  using SamplingRollSource = APMBundler::SamplingRollSource;
  // One event handed to logEventWithOrigin by the front.
  using LogEventRequest = APMEventEntry::LogEventRequest;

  // --- the process-wide engine ------------------------------------------------------------
  static void initializeSharedInstanceWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                bool isAnalyticsCollectionDeactivated,
                                                const std::optional<std::vector<std::string>>& safelistedEvents);
  static bool hasSharedInstance();
  // None (and a console warning while creation was never attempted and the
  // analytics interface is registered) without an engine.
  static std::shared_ptr<APMMeasurement> sharedInstance();
  // The engine when hasSharedInstance(), else none: both in one look.
  static std::shared_ptr<APMMeasurement> createdSharedInstance();
  static const std::shared_ptr<APMMonitor>& monitor();
  // The engine's settings, or the default settings without them.
  static std::shared_ptr<APMRemoteConfig> remoteConfig();
  // Observes did-finish-launching (the analytics registration calls it once).
  static void load();
  static bool isRirivuduRemoteConfigSDKPresent();

  ~APMMeasurement() override;
  APMMeasurement(const APMMeasurement&) = delete;
  APMMeasurement& operator=(const APMMeasurement&) = delete;

  // --- enabling ---------------------------------------------------------------------------------
  void setEnabled(bool enabled);

  // --- the network client's delegate ------------------------------------------------------------
  // ZULNetworkReachabilityDelegate: re-plans the upload.
  void reachabilityDidChange() override;
  // ZULNetworkLoggerDelegate: the network client's lines into the monitor.
  void ZULNetwork_logWithLevel(ZULNetworkLogLevel level, int64_t messageCode, const std::string& message,
                               const std::vector<platform::Value>& contexts) override;
  void ZULNetwork_logWithLevelContext(ZULNetworkLogLevel level, int64_t messageCode, const std::string& message,
                                      const platform::Value& context) override;
  void ZULNetwork_logWithLevel(ZULNetworkLogLevel level, int64_t messageCode, const std::string& message) override;

  // --- accessors (any thread) -------------------------------------------------------------------
  std::shared_ptr<APMAlarm> alarm() const { return m_alarm; }
  std::shared_ptr<APMDatabase> database() const;
  std::shared_ptr<APMIdentity> identity() const;
  std::shared_ptr<ZULNetwork> network() const { return m_network; }
  std::shared_ptr<APMPersistedConfig> persistedConfig() const { return m_persistedConfig; }
  std::shared_ptr<APMRemoteConfig> remoteConfigInstance() const;
  std::shared_ptr<APMScheduler> scheduler() const { return m_scheduler; }
  // The session reporter made by the start-up sequence (or the last reset).
  std::shared_ptr<APMSessionReporter> sessionReporter() const;
  const std::vector<std::string>& safelistedEvents() const { return m_eventRoad.safelistedEvents(); }
  double initTimestamp() const { return m_initTimestamp; }
  bool isEnabled() const { return m_enabled.load(); }
  bool wasEnabledDuringInitialization() const { return m_wasEnabledDuringInitialization.load(); }
  bool isAnalyticsCollectionEnabled() const { return m_isAnalyticsCollectionEnabled.load(); }
  bool isAnalyticsCollectionDeactivated() const { return m_isAnalyticsCollectionDeactivated.load(); }
  bool isNetworkRequestPending() const { return m_uploader.isNetworkRequestPending(); }
  bool didInitializeComponents() const { return m_didInitializeComponents.load(); }
  std::shared_ptr<APMMeasurementDelegate> measurementDelegate() const;
  void setMeasurementDelegate(std::weak_ptr<APMMeasurementDelegate> delegate);

  // --- event entry and default parameters (APMMeasurementEventLogging.cpp) ----------------------
  void logEventWithOrigin(LogEventRequest request);
  void logEvent(const std::shared_ptr<APMEvent>& event);
  void setDefaultEventParameters(const std::optional<platform::Dictionary>& parameters);

  // --- user properties, session, reset, purchases and user data (APMMeasurementUserState.cpp) ---
  void setUserAttribute(const std::shared_ptr<APMUserAttribute>& attribute);
  void removeUserAttribute(const std::shared_ptr<APMUserAttribute>& attribute);
  void userAttributeWithName(const std::string& name, std::function<void(std::shared_ptr<APMUserAttribute>)> callback);
  void userPropertiesIncludingInternal(bool includingInternal, UserPropertiesCallback callback);
  void maxUserPropertiesForOrigin(const std::string& origin, std::function<void(int64_t)> callback);
  // The completion runs on the worker queue.
  void sessionIDWithCompletion(SessionIDCompletion completion);
  void setSessionTimeoutInterval(double seconds);
  // Called off the worker queue and the main thread: waits for the worker queue.
  bool resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>& appInstanceID);
  // Only the purchased ones of the transactions that were not reported yet.
  void filterPurchaseTransactions(const std::vector<platform::PaymentTransaction>& transactions,
                                  std::function<void(std::vector<platform::PaymentTransaction>)> callback);
  void setUserData(const platform::Dictionary& userData);
  // 1 (no personalized ads), 0, or none when nothing says (APMMeasurementReports.cpp).
  std::optional<int64_t> shouldDisableAdPersonalization();

  // --- opened addresses and sZTM preview (APMMeasurementDeepLinks.cpp) --------------------------
  // Process-wide, guarded: set on the caller's thread, read by the upload.
  static void handleSZTMDebugModeWithURL(const std::string& url);
  static std::optional<platform::Dictionary> SZTMPreviewHeaders();
  static std::optional<std::string> deepLinkFromUserActivity(const platform::UserActivity& userActivity);
  void handleNonFirstOpenEventURL(const std::string& url, double eventTimestampInSeconds,
                                  const std::optional<std::string>& referrerURL);
  void handleOpenURL(const std::string& url, std::optional<int64_t> clickTimestampInMs, double eventTimestampInSeconds,
                     const std::optional<std::string>& referrerURL);

 private:
  struct PrivateTag {};
  // What the designated initializer keeps.
  struct Setup {
    std::string databaseName;
    std::shared_ptr<APMPersistedConfig> persistedConfig;
    std::shared_ptr<ZULNetwork> network;
    std::shared_ptr<APMScheduler> scheduler;
    std::shared_ptr<APMAlarm> alarm;
    std::string appID;
    bool isAnalyticsCollectionEnabled = false;
    bool isAnalyticsCollectionDeactivated = false;
    std::vector<std::string> safelistedEvents;
    std::shared_ptr<APMExperimentManager> experimentManager;
  };

 public:
  // Reached through the creation functions only (the tag is private).
  APMMeasurement(PrivateTag, Setup setup);

  // Everything below runs on the worker queue unless it says otherwise.
  // Tests, probes and benchmarks reach it through APMMeasurementTestAccess
  // (measurement/engine/tests/APMMeasurementTestAccess.h) only.
 private:
  friend class APMMeasurementTestAccess;
  // The views of the engine its parts are built with, beyond the components
  // alone (APMMeasurementParts.cpp).
  class ConditionalUserPropertyEngine;
  class EventEntryEngine;
  class UploaderEngine;
  class DeferredDeepLinkEngine;
  class AdsOnDeviceConversionEngine;
  class EventRoadEngine;
  class ReportsEngine;
  class UserStateEngine;
  class OnDeviceConversionEngine;
  class DeepLinksEngine;
  class LifeCycleEngine;

  static constexpr const char* kWorkerQueueLabel = "com.zoruvu.vuve.worker";
  static constexpr const char* kAlarmName = "Measurement timer";

  // --- the process-wide engine ------------------------------------------------------------
  // Points the base's services seam at the engine and the consent state.
  static void installEngineServices();
  // Gives the shared screen-view reporter the engine's session reporter, the
  // ad exposure reporter and the front's event logging.
  static void installScreenViewReporterHooks();
  // Forgets the shared engine, the creation mark, the shared experiment
  // manager and the sZTM preview headers (tests); the old engine keeps running
  // on its queue until its last owner lets go.
  static void resetSharedInstanceForTesting();

  // --- creation -----------------------------------------------------------------------------
  // Logs, network client, scheduler and alarm, then the designated initializer
  // with the shared persisted configuration; none for an empty app ID.
  static std::shared_ptr<APMMeasurement> initWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                       bool isAnalyticsCollectionDeactivated,
                                                       const std::vector<std::string>& safelistedEvents,
                                                       std::shared_ptr<APMExperimentManager> experimentManager);
  // Keeps what it is given; the enabled decision is taken here, the rest by
  // the start-up sequence.
  static std::shared_ptr<APMMeasurement> initWithDatabaseName(Setup setup);

  // --- enabling and start-up ------------------------------------------------------------------
  // Any thread (creation).
  bool shouldEnableMeasurement() const;
  void setEnabledOnWorkerQueue(bool enabled);
  bool startMeasurementOnWorkerQueue();
  // The start-up sequence; NO leaves the rest undone.
  bool initializeComponentsOnWorkerQueue();
  // Its steps: the identity, consent, a due wipe and the identifiers before
  // the database opens; the reports and clients once the settings exist.
  void prepareIdentityForStartUp(const std::shared_ptr<APMIdentity>& identity);
  void runStartUpReports(APMRemoteConfig& settings);
  bool shouldWipeDataWithAppID(const std::string& appID, const std::optional<std::string>& appIDFromVOD,
                               const std::optional<std::string>& persistedAppIDFromVOD);
  void setProspectiveConsentSettings();
  void updatePersistedAppIDFromVOD();
  // Runs the block on the worker queue with the engine, while it exists (any thread).
  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMMeasurement&)> block);
  // The same with one of its parts (APMMeasurementParts.cpp).
  template <class Part>
  void scheduleOnPart(Part APMMeasurement::*part, const std::string& blockID, std::function<void(Part&)> block);
  void setComponents(std::shared_ptr<APMIdentity> identity, std::shared_ptr<APMDatabase> database,
                     std::shared_ptr<APMRemoteConfig> remoteConfig);

  // --- the network client's levels ------------------------------------------------------------
  static APMLogLevel monitorLevelFromNetworkLevel(int64_t level);

  // --- state ------------------------------------------------------------------------------------
  // Given at creation.
  const std::string m_databaseName;
  const std::string m_appID;
  const std::shared_ptr<APMAlarm> m_alarm;
  const std::shared_ptr<ZULNetwork> m_network;
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::shared_ptr<APMExperimentManager> m_experimentManager;
  // Set at creation; a reset changes it on the worker queue.
  double m_initTimestamp = 0;

  // Read from any queue.
  std::atomic<bool> m_enabled{false};
  std::atomic<bool> m_wasEnabledDuringInitialization{false};
  std::atomic<bool> m_isAnalyticsCollectionEnabled;
  std::atomic<bool> m_isAnalyticsCollectionDeactivated;
  std::atomic<bool> m_didInitializeComponents{false};
  std::mutex m_initializeComponentsLock;
  mutable std::mutex m_delegateMutex;
  std::weak_ptr<APMMeasurementDelegate> m_measurementDelegate;

  // What the start-up sequence makes, published under the mutex; set on the
  // worker queue only, which reads it without the mutex.
  bool readsComponentsUnlocked() const;
  struct Components {
    mutable std::mutex mutex;
    std::shared_ptr<APMIdentity> identity;
    std::shared_ptr<APMDatabase> database;
    std::shared_ptr<APMRemoteConfig> remoteConfig;
  };
  Components m_components;

  // The event road: handle and write an event.
  APMEventRoad m_eventRoad;

  // The screen-view and session reporters.
  APMSessionReporting m_sessions;

  // The audience store over the current database and its evaluations.
  APMAudienceStore m_audiences;

  // Bundle building and event sampling.
  APMBundler m_bundler;

  // Upload scheduling, batch upload and the mark of a pending request.
  APMUploader m_uploader;

  // The configuration fetch.
  APMConfigFetcher m_configFetcher;

  // The deferred deep link.
  APMDeferredDeepLink m_deferredDeepLink;

  // On-device conversion measurement, first and second protocol.
  APMOnDeviceConversion m_onDeviceConversion;
  APMAdsOnDeviceConversion m_adsOnDeviceConversion;

  // Search ads, lifetime value and the engine's side of on-device conversion.
  APMConversionMeasurement m_conversion;

  // The TCF client made by the start-up sequence and what it is told.
  APMTCFConsent m_tcfConsent;

  // The engine's own reports (first open, sessions, updates, campaigns, "_npa").
  APMEngineReports m_reports;

  // User properties, the identity recovery and the wipe-out.
  APMUserState m_userState;

  // Opened addresses as campaigns.
  APMDeepLinks m_deepLinks;

  // The life-cycle observers and their handlers (the observers are removed
  // with it).
  APMLifeCycle m_lifeCycle;

  // The event entry, default event parameters and backfill.
  APMEventEntry m_eventEntry;

  // The engine's side of the conditional user properties.
  APMConditionalUserProperties m_conditionalUserProperties;
};
