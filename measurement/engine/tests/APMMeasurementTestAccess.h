// APMMeasurementTestAccess: the one way into the engine's private work for
// tests, probes and benchmarks. Each call forwards to the member of the same
// name, the engine's or its part's (APMUploader, APMBundler, ...), with the same
// thread rule (worker-queue methods are called on the worker queue).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/APMMeasurement.h"

class APMMeasurementTestAccess {
 public:
  // Binds to one engine by reference without owning it, so the engine must outlive this object;
  // tests build a fresh one inside each worker-queue lambda rather than keeping one.
  explicit APMMeasurementTestAccess(APMMeasurement& engine) : m_engine(engine) {}

  // --- creation and the process-wide engine ---------------------------------------------------
  static void resetSharedInstanceForTesting() { APMMeasurement::resetSharedInstanceForTesting(); }
  // Static members like this one need no engine instance; they forward to the class-level function
  // of the same name.
  static APMLogLevel monitorLevelFromNetworkLevel(int64_t level) {
    return APMMeasurement::monitorLevelFromNetworkLevel(level);
  }
  // Forwards to APMEngineReports rather than APMMeasurement, since the rounding lives in the
  // reports part.
  static int64_t timestampMillisRoundedUpToNextHour(int64_t milliseconds) {
    return APMEngineReports::timestampMillisRoundedUpToNextHour(milliseconds);
  }
  // The source is taken by value and moved on to APMBundler, so the caller's copy is left in a
  // moved-from state.
  static void setSamplingRollSource(APMMeasurement::SamplingRollSource source) {
    APMBundler::setSamplingRollSource(std::move(source));
  }
  static void handleStoredURLAfterAppLaunchWithNotification(const platform::Notification& notification) {
    APMDeepLinks::handleStoredURLAfterAppLaunchWithNotification(notification);
  }

  // --- state ----------------------------------------------------------------------------------
  const std::string& appID() const { return m_engine.m_appID; }
  // Returns a copy of the shared pointer, so the caller shares ownership of the engine's
  // experiment manager.
  std::shared_ptr<APMExperimentManager> experimentManager() const { return m_engine.m_experimentManager; }
  bool shouldEnableMeasurement() const { return m_engine.shouldEnableMeasurement(); }
  // Reaches through the on-device conversion part; tests read the context's postponed flag only
  // inside a worker-queue call.
  std::shared_ptr<APMPSMContext> PSMContext() const { return m_engine.m_onDeviceConversion.PSMContext(); }

  // --- worker queue ---------------------------------------------------------------------------
  void setPersonalizedAdsUserPropertyOnWorkerQueue() {
    m_engine.m_reports.setPersonalizedAdsUserPropertyOnWorkerQueue();
  }
  void setLastAdvertisingIDResetUserPropertyOnWorkerQueue() {
    m_engine.m_userState.setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
  }
  // An empty optional is passed through unchanged, letting tests cover a stored campaign with no
  // click time.
  void reportStoredCampaignEventOnWorkerQueue(const std::optional<int64_t>& clickTimestampMillis) {
    m_engine.m_reports.reportStoredCampaignEventOnWorkerQueue(clickTimestampMillis);
  }
  // The result is the user-state part's own success flag, returned as is.
  bool setUserPropertyInDatabaseOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) {
    return m_engine.m_userState.setUserPropertyInDatabaseOnWorkerQueue(attribute);
  }
  std::shared_ptr<APMPBMeasurementBundle> createRawEventMetadataWithUserAttributes(
      const std::vector<std::shared_ptr<APMUserAttribute>>& userAttributes) {
    return m_engine.m_eventRoad.createRawEventMetadataWithUserAttributes(userAttributes);
  }
  bool bundleRawEvents() { return m_engine.m_bundler.bundleRawEvents(); }
  void handleInternalEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) {
    m_engine.m_eventRoad.handleInternalEventOnWorkerQueue(event);
  }
  void updateSchedule() { m_engine.m_uploader.updateSchedule(); }
  // Returns the planned upload time in seconds, or 0 when nothing is due; for example, data logged
  // at t with no earlier upload gives t + 15.
  double nextUploadingTime() { return m_engine.m_uploader.nextUploadingTime(); }
  void uploadData() { m_engine.m_uploader.uploadData(); }
  void fetchRemoteConfig() { m_engine.m_configFetcher.fetchRemoteConfig(); }
  // The refusal code is written only through the caller's pointer, and the bool result comes
  // straight from the config fetcher.
  bool storeRemoteConfigData(const platform::Bytes& body, int64_t* refusalCode) {
    return m_engine.m_configFetcher.storeRemoteConfigData(body, refusalCode);
  }
  void remoteConfigFetchFollowUps() { m_engine.m_configFetcher.remoteConfigFetchFollowUps(); }
  bool shouldAllowRequestDeferredDeepLink() { return m_engine.m_deferredDeepLink.shouldAllowRequestDeferredDeepLink(); }
  void requestDeferredDeepLink() { m_engine.m_deferredDeepLink.requestDeferredDeepLink(); }
  void handleOpenURLOnWorkerQueue(const std::string& url, std::optional<int64_t> clickTimestampInMs,
                                  double eventTimestampInSeconds, const platform::Dictionary& extraParameters) {
    // The click time is in milliseconds and optional, while the event time is in seconds.
    m_engine.m_deepLinks.handleOpenURLOnWorkerQueue(url, clickTimestampInMs, eventTimestampInSeconds, extraParameters);
  }
  void initiateODM1ProtocolWithUserData(const platform::Dictionary& userData) {
    m_engine.m_onDeviceConversion.initiateODM1ProtocolWithUserData(userData);
  }
  void initiateODMGroupIDProtocol() { m_engine.m_onDeviceConversion.initiateODMGroupIDProtocol(); }
  void initiateODMSessionStartProtocolWithTimestamp(double timestamp) {
    m_engine.m_onDeviceConversion.initiateODMSessionStartProtocolWithTimestamp(timestamp);
  }
  void maybeDeleteExpiredPSMValueOnWorkerQueue() {
    m_engine.m_onDeviceConversion.maybeDeleteExpiredPSMValueOnWorkerQueue();
  }
  void updateAdsOnDeviceConversionMeasurement() {
    m_engine.m_adsOnDeviceConversion.updateAdsOnDeviceConversionMeasurement();
  }
  // Each linked client sets its own bit: a linked membership client alone reads 0b0010, and a
  // conversion service adds 0b1000.
  int32_t linkedOnDeviceConversionClientBits() { return m_engine.m_conversion.linkedOnDeviceConversionClientBits(); }
  // True only when the installed conversion service reports a version above 10000; at 10000 or
  // below, the check on the next method is true instead.
  bool isZoruvuAdsOnDeviceConversionLinked() {
    return m_engine.m_adsOnDeviceConversion.isZoruvuAdsOnDeviceConversionLinked();
  }
  bool isAlphaAppAdsOnDeviceConversionLinked() {
    return m_engine.m_adsOnDeviceConversion.isAlphaAppAdsOnDeviceConversionLinked();
  }

 private:
  // A reference, so one access object can never be re-pointed at another engine.
  APMMeasurement& m_engine;
};
