// EnginePartWorld: what one of the engine's parts stands on when it is built
// alone, without an engine, and FakeParts, every other part's view in one
// object that records what it is asked.
//
//   measurementtest::EnginePartWorld world;
//   measurementtest::FakeParts fakes;
//   APMBundler bundler({world.persisted(), world.scheduler(), audiences,
//                       std::make_unique<PartEngine<APMBundler::Engine>>(world)});
//   bundler.connect({fakes, fakes, fakes});
//   world.onWorkerQueue([&] { bundler.bundleRawEvents(); });
//   EXPECT_EQ(fakes.count("resumeUploads"), 1);
//
// The world (put back at its end): a temporary home with its fixture bundle
// (MeasurementTestEnvironment), a virtual clock at kEpoch, a loopback server
// as every remote service and a reachable network, the shared persisted
// configuration and the consent state made anew, a worker queue of its own
// (APMScheduler), the measurement database opened on it, settings from a
// configuration stored in that database, the identity, the engine's lifetime
// (a token the parts' blocks hold weakly) and a record of the monitor's
// reports.
//
// Test thread only (it pumps the main queue); the fakes are called on the
// worker queue and read from the test thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "measurement/base/APMDataUtil.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/base/tests/MeasurementTestEnvironment.h"
#include "measurement/base/tests/RemoteConfigTestSupport.h"
#include "measurement/engine/APMAnalytics.h"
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
#include "measurement/features/APMConsentSettingsUtil.h"
#include "measurement/features/APMScreenViewReporter.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/time/Clock.h"
#include "sdk/utilities/ZULNetwork.h"
#include "testing/LoopbackServer.h"
#include "testing/Quiescence.h"
#include "testing/ScopedEnvironment.h"

namespace measurementtest {

class EnginePartWorld {
 public:
  // 2024-03-01T00:00:00Z, as the engine tests' world.
  static constexpr double kEpoch = 1709251200.0;
  using Settings = std::vector<std::pair<std::string, std::string>>;

  explicit EnginePartWorld(const Settings& settings = {}) : m_clock(std::make_shared<platform::VirtualClock>(kEpoch)) {
    m_environment.set("APP_SERVICES_URL", services.url());
    m_environment.set("APP_REACHABILITY", "reachable");
    platform::Clock::setCurrent(m_clock);
    resetSharedState();
    m_persisted = APMPersistedConfig::sharedInstance();
    m_scheduler = std::make_shared<APMScheduler>("com.zoruvu.vuve.worker");
    m_identity = APMIdentity::initWithPersistedConfig(m_persisted);
    onWorkerQueue([&] {
      platform::Error error;
      m_database = APMDatabase::initWithDatabaseName(APMDatabase::kDatabaseName, m_persisted, &error);
      m_settings = APMRemoteConfig::initWithAppID(MeasurementTestEnvironment::kAppID, m_database,
                                                  configuration(MeasurementTestEnvironment::kAppID, settings),
                                                  m_persisted, nullptr);
    });
    EXPECT_TRUE(m_database);
    APMEngineServices::setRemoteConfigProvider([settings = m_settings] { return settings; });
    APMEngineServices::setIdentityProvider([identity = m_identity] { return identity; });
    APMEngineServices::monitor()->setReportObserver([this](int64_t, int64_t code, const std::string&) {
      std::lock_guard lock(m_codesMutex);
      m_codes.push_back(code);
    });
  }

  ~EnginePartWorld() {
    m_life.reset();
    EXPECT_TRUE(testkit::waitForQuiescence());
    // The database belongs to the worker queue: it closes there.
    onWorkerQueue([&] { m_database.reset(); });
    APMEngineServices::monitor()->setReportObserver(nullptr);
    MeasurementTestEnvironment::drainSharedMonitor();
    resetSharedState();
  }

  EnginePartWorld(const EnginePartWorld&) = delete;
  EnginePartWorld& operator=(const EnginePartWorld&) = delete;

  const std::shared_ptr<APMPersistedConfig>& persisted() const { return m_persisted; }
  const std::shared_ptr<APMScheduler>& scheduler() const { return m_scheduler; }
  const std::shared_ptr<APMDatabase>& database() const { return m_database; }
  const std::shared_ptr<APMRemoteConfig>& settings() const { return m_settings; }
  const std::shared_ptr<APMIdentity>& identity() const { return m_identity; }
  const std::shared_ptr<platform::VirtualClock>& clock() const { return m_clock; }
  double now() const { return m_clock->now(); }

  // A network client of the loopback services, once reachability said so.
  std::shared_ptr<ZULNetwork> network() {
    if (!m_network) {
      m_network = ZULNetwork::initWithReachabilityHost(ZULNetwork::defaultReachabilityHost());
      EXPECT_TRUE(m_network);
      while (m_network && !m_network->isNetworkConnected()) settle();
    }
    return m_network;
  }

  // The engine's lifetime: the parts' later blocks hold it weakly.
  std::weak_ptr<const void> lifetime() const { return m_life; }
  // The engine is gone: blocks that hold its lifetime do nothing.
  void endLifetime() { m_life.reset(); }

  // The stored configuration was fetched now: the settings are not expired.
  void markConfigurationFresh() {
    onWorkerQueue([&] {
      platform::Error error;
      EXPECT_TRUE(m_database->updateRemoteConfigSuccessfulTimestamp(now(), &error));
    });
  }

  // The settings of a configuration, as a fetch stores them.
  void useConfiguration(const std::shared_ptr<APMPBMeasurementConfig>& config) {
    onWorkerQueue([&] { EXPECT_TRUE(m_settings->updateMeasurementConfig(config)); });
  }
  void useSettings(const Settings& settings) {
    useConfiguration(configuration(MeasurementTestEnvironment::kAppID, settings));
  }

  // Runs `work` on the worker queue and waits for it.
  void onWorkerQueue(const std::function<void()>& work) {
    m_scheduler->dispatchSyncOnWorkerQueueBlockID("EnginePartWorld", work);
  }
  // A part's block on the worker queue, while the engine's lifetime lasts.
  template <class Part>
  void schedule(const std::string& blockID, Part& part, std::function<void(Part&)> block) {
    m_scheduler->scheduleOnWorkerQueueBlockID(blockID, [life = lifetime(), &part, block = std::move(block)] {
      if (std::shared_ptr<const void> alive = life.lock()) block(part);
    });
  }

  // Waits until every queue is idle and no request is in flight.
  void settle() { ASSERT_TRUE(testkit::waitForQuiescence()); }

  bool reported(int64_t code) {
    MeasurementTestEnvironment::drainSharedMonitor();
    std::lock_guard lock(m_codesMutex);
    return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end();
  }
  void clearReports() {
    MeasurementTestEnvironment::drainSharedMonitor();
    std::lock_guard lock(m_codesMutex);
    m_codes.clear();
  }

  // Raw events of a small metadata row, in one transaction, as the event road
  // stores them: the origin in "_o" and APMValue parameters.
  void insertRawEvents(const std::vector<std::pair<std::string, double>>& events, bool realtime = false) {
    auto metadata = APMPBMeasurementBundle::initWithMessageInfo(nullptr);
    APMPBSetString(metadata.get(), APMPBMeasurementBundleSlot::kAppID, MeasurementTestEnvironment::kAppID);
    const int64_t fingerprint = apm_64LSBMD5(*metadata->protoBuffer());
    onWorkerQueue([&] {
      EXPECT_TRUE(m_database->performTransaction([&] {
        platform::Error error;
        if (!m_database->insertIfNotExistsRawEventMetadata(*metadata, &error)) return false;
        for (const auto& [name, timestamp] : events) {
          std::shared_ptr<APMEvent> event = APMEvent::initWithOrigin(
              "app", false, name, timestamp, 0, platform::Dictionary{{"_o", APMValue::objectWithString("app")}});
          if (!event || !m_database->insertRawEvent(event.get(), fingerprint, realtime, &error)) return false;
        }
        return true;
      }));
    });
  }

  // A user property of origin "auto" stored as it is, and whether one is.
  void storeUserProperty(const std::string& name) {
    onWorkerQueue([&] {
      platform::Error error;
      auto property = APMUserAttribute::initWithOrigin("auto", name, APMValue::initWithInt64(1), now());
      EXPECT_TRUE(m_database->updateUserAttribute(property.get(), &error));
    });
  }
  bool hasUserProperty(const std::string& name) {
    bool stored = false;
    onWorkerQueue([&] {
      platform::Error error;
      stored = m_database->containsUserAttributeWithName(name, &error).value_or(platform::Value()).boolValue();
    });
    return stored;
  }

  // The stored raw events' names in row order.
  std::vector<std::string> rawEventNames() {
    std::vector<std::string> names;
    onWorkerQueue([&] {
      platform::Error error;
      for (const std::shared_ptr<APMRawEventData>& raw :
           m_database->allRawEventsWithError(&error).value_or(std::vector<std::shared_ptr<APMRawEventData>>())) {
        names.push_back(raw->rawEvent()->name());
      }
    });
    return names;
  }

  MeasurementTestEnvironment env;
  testkit::LoopbackServer services;

 private:
  static void resetSharedState() {
    APMAnalytics::resetForTesting();
    APMScreenViewReporter::resetSharedInstanceForTesting();
    APMPersistedConfig::setSharedInstanceForTesting(nullptr);
    APMConsentSettingsUtil::resetForTesting();
    APMIdentity::resetAppIDFromVODGuardForTesting();
  }

  testkit::ScopedEnvironment m_environment;
  std::shared_ptr<platform::VirtualClock> m_clock;
  std::shared_ptr<APMPersistedConfig> m_persisted;
  std::shared_ptr<APMScheduler> m_scheduler;
  std::shared_ptr<APMDatabase> m_database;
  std::shared_ptr<APMRemoteConfig> m_settings;
  std::shared_ptr<APMIdentity> m_identity;
  std::shared_ptr<ZULNetwork> m_network;
  std::shared_ptr<int> m_life = std::make_shared<int>(0);
  std::mutex m_codesMutex;
  std::vector<int64_t> m_codes;
};

// A part's view of the engine over the world: the components; a test's own
// view adds what its part's Engine asks beyond them.
template <class Interface>
class PartEngine : public Interface {
 public:
  explicit PartEngine(EnginePartWorld& world) : world(world) {}
  std::shared_ptr<APMDatabase> database() const override { return world.database(); }
  std::shared_ptr<APMRemoteConfig> remoteConfigInstance() const override { return world.settings(); }
  std::shared_ptr<APMIdentity> identity() const override { return world.identity(); }

  EnginePartWorld& world;
};

// Every part's view, each call recorded by its method's name (and a detail:
// the event's or property's name) in one log, so that a test reads what its
// part asked of the others and in which order. Answers are scripted by the
// public members.
class FakeParts : public APMUploaderView,
                  public APMBundlerView,
                  public APMConfigFetcherView,
                  public APMTCFConsentView,
                  public APMLifeCycleView,
                  public APMOnDeviceConversionView,
                  public APMAdsOnDeviceConversionView,
                  public APMDeferredDeepLinkView,
                  public APMAudienceStoreView,
                  public APMEngineReportsView,
                  public APMUserStateView,
                  public APMDeepLinksView,
                  public APMSessionReportingView,
                  public APMConversionMeasurementView,
                  public APMEventEntryView,
                  public APMEventRoadView,
                  public APMConditionalUserPropertiesView {
 public:
  // --- answers ----------------------------------------------------------------------------------
  std::deque<bool> bundleAnswers;  // bundleRawEvents, then NO
  bool postponedRequest = false;   // sendPostponedPSMRequest
  bool lifetimeRecorded = true;    // recordLifetimeValueOnWorkerQueue
  bool networkReady = true;        // isNetworkReadyForRequest
  bool appActive = true;
  bool sessionExpired = false;
  // Where the user state's sets store their properties (none: nowhere).
  std::shared_ptr<APMDatabase> attributeStore;
  // The events the conditional user properties trigger, for the next event only.
  std::vector<std::shared_ptr<APMEvent>> triggeredEvents;

  // --- what was asked ---------------------------------------------------------------------------
  std::vector<std::string> calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // The calls of that method (a log entry is "<method>" or "<method> <detail>").
  size_t count(const std::string& method) const {
    std::lock_guard lock(m_mutex);
    return std::count_if(m_calls.begin(), m_calls.end(), [&method](const std::string& call) {
      return call == method || call.rfind(method + " ", 0) == 0;
    });
  }
  std::vector<std::shared_ptr<APMEvent>> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::vector<std::shared_ptr<APMUserAttribute>> attributes() const {
    std::lock_guard lock(m_mutex);
    return m_attributes;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
    m_events.clear();
    m_attributes.clear();
  }

  // --- APMUploaderView --------------------------------------------------------------------------
  // The request goes out; its answer, recorded, goes on to the part.
  void sendRequest(const Send& send, ZULNetworkCompletionHandler answer) override {
    record("sendRequest");
    send([this, answer = std::move(answer)](std::optional<platform::HttpResponse> response,
                                            std::optional<platform::Bytes> data, std::optional<platform::Error> error) {
      record("answer");
      answer(std::move(response), std::move(data), std::move(error));
    });
  }
  bool isNetworkReadyForRequest() override {
    record("isNetworkReadyForRequest");
    return networkReady;
  }
  void updateSchedule() override { record("updateSchedule"); }
  void uploadData() override { record("uploadData"); }
  void uploadDataOrRegisterAlarm() override { record("uploadDataOrRegisterAlarm"); }
  void suspendUploads() override { record("suspendUploads"); }
  void resumeUploads() override { record("resumeUploads"); }
  void noteEventsBegin() override { record("noteEventsBegin"); }
  void noteWriteBegins(APMDatabaseStateRead&) override { record("noteWriteBegins"); }
  void noteWriteEnds(APMDatabaseStateRead&, bool committed) override {
    record(committed ? "noteWriteEnds committed" : "noteWriteEnds rolled-back");
  }
  void noteRawEvent(double, bool) override { record("noteRawEvent"); }
  void noteRawEventsDeleted() override { record("noteRawEventsDeleted"); }
  void updateScheduleAfterEvents() override { record("updateScheduleAfterEvents"); }

  // --- APMBundlerView, APMConfigFetcherView, APMTCFConsentView, APMLifeCycleView ---------------
  bool bundleRawEvents() override {
    record("bundleRawEvents");
    std::lock_guard lock(m_mutex);
    if (bundleAnswers.empty()) return false;
    const bool answer = bundleAnswers.front();
    bundleAnswers.pop_front();
    return answer;
  }
  void fetchRemoteConfig() override { record("fetchRemoteConfig"); }
  void tcfClientSetConsentFromData() override { record("tcfClientSetConsentFromData"); }
  void tcfClientSetIsDMARegion(bool isDMARegion) override {
    record(std::string("tcfClientSetIsDMARegion ") + (isDMARegion ? "yes" : "no"));
  }
  void terminateBackgroundTask() override { record("terminateBackgroundTask"); }

  // --- the conversion parts ---------------------------------------------------------------------
  void initiateODMGroupIDProtocol() override { record("initiateODMGroupIDProtocol"); }
  void initiateODMSessionStartProtocolWithTimestamp(double) override {
    record("initiateODMSessionStartProtocolWithTimestamp");
  }
  bool sendPostponedPSMRequest() override {
    record("sendPostponedPSMRequest");
    return postponedRequest;
  }
  void renewContexts() override { record("renewContexts"); }
  void updateAdsOnDeviceConversionMeasurement() override { record("updateAdsOnDeviceConversionMeasurement"); }
  bool isZoruvuAdsOnDeviceConversionLinked() override { return false; }
  bool isAlphaAppAdsOnDeviceConversionLinked() override { return false; }
  bool recordLifetimeValueOnWorkerQueue(const APMEvent& event) override {
    record("recordLifetimeValueOnWorkerQueue " + event.name());
    return lifetimeRecorded;
  }
  int32_t linkedOnDeviceConversionClientBits() override { return 0; }
  bool setInternalUserPropertyOnWorkerQueue(const std::string& name, APMValuePtr) override {
    record("setInternalUserPropertyOnWorkerQueue " + name);
    return true;
  }
  void writeOnDeviceConversionEventOnWorkerQueue(const std::string& source) override {
    record("writeOnDeviceConversionEventOnWorkerQueue " + source);
  }

  // --- APMDeferredDeepLinkView, APMAudienceStoreView, APMDeepLinksView --------------------------
  void requestDeferredDeepLink() override { record("requestDeferredDeepLink"); }
  bool updateAudiences(const platform::Array&) override {
    record("updateAudiences");
    return true;
  }
  void handleOpenURLOnWorkerQueue(const std::string& url, std::optional<int64_t>, double,
                                  const platform::Dictionary&) override {
    record("handleOpenURLOnWorkerQueue " + url);
  }

  // --- APMEngineReportsView ---------------------------------------------------------------------
  void updateConsentSettingsUtilWithRemoteConfig() override { record("updateConsentSettingsUtilWithRemoteConfig"); }
  void updateAdPersonalizationConsentFromNPAValue(const std::optional<int64_t>& value) override {
    record("updateAdPersonalizationConsentFromNPAValue " + (value ? std::to_string(*value) : std::string("none")));
  }
  void updatePersonalizedAdsUserPropertyIfAsked() override { record("updatePersonalizedAdsUserPropertyIfAsked"); }
  void reportSessionStartOnWorkerQueueWithTimestamp(double, bool) override {
    record("reportSessionStartOnWorkerQueueWithTimestamp");
  }
  void removeSessionUserPropertiesOnWorkerQueue() override { record("removeSessionUserPropertiesOnWorkerQueue"); }
  void noteWipeOutOfAppID(std::optional<std::string> appID) override {
    record("noteWipeOutOfAppID " + appID.value_or("none"));
  }

  // --- APMUserStateView -------------------------------------------------------------------------
  bool setUserPropertyInDatabaseOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) override {
    keepAttribute("setUserPropertyInDatabaseOnWorkerQueue", attribute);
    return attribute != nullptr;
  }
  bool setUserAttributeOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) override {
    keepAttribute("setUserAttributeOnWorkerQueue", attribute);
    return attribute != nullptr;
  }
  void setLastAdvertisingIDResetUserPropertyOnWorkerQueue() override {
    record("setLastAdvertisingIDResetUserPropertyOnWorkerQueue");
  }

  // --- APMSessionReportingView ------------------------------------------------------------------
  bool isAppActive() override { return appActive; }
  bool isSessionExpiredOnWorkerQueue() override { return sessionExpired; }
  void extendSessionOnWorkerQueue() override { record("extendSessionOnWorkerQueue"); }
  void startSessionReporterOnWorkerQueue() override { record("startSessionReporterOnWorkerQueue"); }
  void setSessionReportingEnabled(bool enabled) override {
    record(std::string("setSessionReportingEnabled ") + (enabled ? "yes" : "no"));
  }
  std::shared_ptr<APMSessionReporter> sessionReporter() const override { return nullptr; }

  // --- APMEventEntryView ------------------------------------------------------------------------
  platform::Dictionary firstOpenConsentedEventParams() override { return {}; }
  platform::Dictionary paramsWithAddedFirstOpenConsentedEventParams(const platform::Dictionary& parameters) override {
    return parameters;
  }
  void backfillSessionID(const APMValuePtr&, const APMValuePtr&) override { record("backfillSessionID"); }

  // --- APMEventRoadView -------------------------------------------------------------------------
  void handleEventOnWorkerQueue(std::shared_ptr<APMEvent> event) override {
    keepEvent("handleEventOnWorkerQueue", event);
  }
  void handleInternalEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override {
    keepEvent("handleInternalEventOnWorkerQueue", event);
  }
  void writeEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override {
    keepEvent("writeEventOnWorkerQueue", event);
  }
  void writeFilteredEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override {
    keepEvent("writeFilteredEventOnWorkerQueue", event);
  }
  bool performEventWritesOnWorkerQueue(APMDatabase& db, const std::function<bool()>& block) override {
    record("performEventWritesOnWorkerQueue");
    const bool committed = db.performTransaction(block);
    record(committed ? "committed" : "rolled back");
    return committed;
  }

  // --- APMConditionalUserPropertiesView ---------------------------------------------------------
  std::optional<std::vector<std::shared_ptr<APMEvent>>> processConditionalUserPropertiesOnWorkerQueue(
      const std::shared_ptr<APMEvent>& event) override {
    record("processConditionalUserPropertiesOnWorkerQueue " + event->name());
    return std::exchange(triggeredEvents, {});
  }

 private:
  void record(const std::string& call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(call);
  }
  void keepAttribute(const std::string& method, const std::shared_ptr<APMUserAttribute>& attribute) {
    record(method + " " + (attribute ? attribute->name() : std::string("none")));
    platform::Error error;
    if (attributeStore && attribute) {
      EXPECT_TRUE(attributeStore->updateUserAttribute(attribute.get(), &error));
    }
    std::lock_guard lock(m_mutex);
    if (attribute) m_attributes.push_back(attribute);
  }
  void keepEvent(const std::string& method, const std::shared_ptr<APMEvent>& event) {
    record(method + " " + (event ? event->name() : std::string("none")));
    std::lock_guard lock(m_mutex);
    if (event) m_events.push_back(event);
  }

  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::vector<std::shared_ptr<APMEvent>> m_events;
  std::vector<std::shared_ptr<APMUserAttribute>> m_attributes;
};

}  // namespace measurementtest
