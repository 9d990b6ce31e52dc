// The engine's construction and the views of the engine that its parts are
// built with: each part reaches the engine through its own narrow interface,
// implemented here over the engine's members.
#include "measurement/engine/APMMeasurement.h"

// The view of a part that reads the components only.
using ComponentsView = APMEngineComponentsView<APMEngineComponents, APMMeasurement>;

// The uploader's view of its engine.
class APMMeasurement::UploaderEngine : public APMEngineComponentsView<APMUploader::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  std::weak_ptr<const void> lifetime() const override { return m_engine.weak_from_this(); }
  std::weak_ptr<ZULNetworkReachabilityDelegate> reachabilityDelegate() const override {
    return m_engine.weak_from_this();
  }
  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMUploader&)> block) override {
    m_engine.scheduleOnWorkerQueue(blockID,
                                   [block = std::move(block)](APMMeasurement& engine) { block(engine.m_uploader); });
  }
  bool bundleRawEvents() override { return m_engine.m_bundler.bundleRawEvents(); }
  void fetchRemoteConfig() override { m_engine.m_configFetcher.fetchRemoteConfig(); }
  void tcfClientSetConsentFromData() override { m_engine.m_tcfConsent.tcfClientSetConsentFromData(); }
  void terminateBackgroundTask() override { m_engine.m_lifeCycle.terminateBackgroundTask(); }
  bool sendPostponedPSMRequest() override { return m_engine.m_onDeviceConversion.sendPostponedPSMRequest(); }
};

// The bundler's view of its engine.
class APMMeasurement::BundlerEngine : public APMEngineComponentsView<APMBundler::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  void updatePersonalizedAdsUserPropertyIfAsked() override {
    if (!m_engine.m_reports.shouldUpdateNPAUserProperty()) return;
    m_engine.m_reports.setPersonalizedAdsUserPropertyOnWorkerQueue();
    m_engine.m_reports.setShouldUpdateNPAUserProperty(false);
  }
  bool setUserPropertyInDatabaseOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) override {
    return m_engine.m_userState.setUserPropertyInDatabaseOnWorkerQueue(attribute);
  }
  void resumeUploads() override { m_engine.m_uploader.setSuspendedUploadTimestamp(0); }
};

// The configuration fetcher's view of its engine.
class APMMeasurement::ConfigFetcherEngine : public APMEngineComponentsView<APMConfigFetcher::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  std::weak_ptr<const void> lifetime() const override { return m_engine.weak_from_this(); }
  APMUploader& uploader() override { return m_engine.m_uploader; }
  void updateConsentSettingsUtilWithRemoteConfig() override {
    m_engine.m_reports.updateConsentSettingsUtilWithRemoteConfig();
  }
  bool updateAudiences(const platform::Array& audiences) override {
    return m_engine.m_audiences.updateAudiences(audiences);
  }
  void updateAdsOnDeviceConversionMeasurement() override {
    m_engine.m_adsOnDeviceConversion.updateAdsOnDeviceConversionMeasurement();
  }
  void initiateODMGroupIDProtocol() override { m_engine.m_onDeviceConversion.initiateODMGroupIDProtocol(); }
  void requestDeferredDeepLink() override { m_engine.m_deferredDeepLink.requestDeferredDeepLink(); }
  void tcfClientSetIsDMARegion(bool isDMARegion) override {
    m_engine.m_tcfConsent.tcfClientSetIsDMARegion(isDMARegion);
  }
};

// The deferred deep link's view of its engine.
class APMMeasurement::DeferredDeepLinkEngine
    : public APMEngineComponentsView<APMDeferredDeepLink::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  std::weak_ptr<const void> lifetime() const override { return m_engine.weak_from_this(); }
  APMUploader& uploader() override { return m_engine.m_uploader; }
  void scheduleOpenURLOnWorkerQueue(const std::string& url, double eventTimestampInSeconds,
                                    const platform::Dictionary& extraParameters) override {
    m_engine.scheduleOnWorkerQueue(
        "APMMeasurement:443", [url, eventTimestampInSeconds, extraParameters](APMMeasurement& self) {
          self.m_deepLinks.handleOpenURLOnWorkerQueue(url, std::nullopt, eventTimestampInSeconds, extraParameters);
        });
  }
};

// What both on-device conversion protocols' views of their engine share.
template <class Interface>
class APMMeasurement::ConversionEngineView : public APMEngineComponentsView<Interface, APMMeasurement> {
 public:
  using APMEngineComponentsView<Interface, APMMeasurement>::APMEngineComponentsView;

  std::weak_ptr<const void> lifetime() const override { return this->m_engine.weak_from_this(); }
  bool setInternalUserPropertyOnWorkerQueue(const std::string& name, APMValuePtr value) override {
    return this->m_engine.m_conversion.setInternalUserPropertyOnWorkerQueue(name, std::move(value));
  }
  void writeOnDeviceConversionEventOnWorkerQueue(const std::string& source) override {
    this->m_engine.m_conversion.writeOnDeviceConversionEventOnWorkerQueue(source);
  }
};

// The second on-device conversion protocol's view of its engine.
class APMMeasurement::AdsOnDeviceConversionEngine : public ConversionEngineView<APMAdsOnDeviceConversion::Engine> {
 public:
  using ConversionEngineView::ConversionEngineView;

  bool isAPMPrivateSetMembershipClientLinked() override {
    return APMOnDeviceConversion::isAPMPrivateSetMembershipClientLinked();
  }
};

// The first on-device conversion protocol's view of its engine.
class APMMeasurement::OnDeviceConversionEngine : public ConversionEngineView<APMOnDeviceConversion::Engine> {
 public:
  using ConversionEngineView::ConversionEngineView;

  APMUploader& uploader() override { return m_engine.m_uploader; }
  double initTimestamp() const override { return m_engine.m_initTimestamp; }
};

// The conversion side's view of its engine.
class APMMeasurement::ConversionMeasurementEngine
    : public APMEngineComponentsView<APMConversionMeasurement::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  APMAdsOnDeviceConversion& adsOnDeviceConversion() override { return m_engine.m_adsOnDeviceConversion; }
  platform::Dictionary paramsWithAddedFirstOpenConsentedEventParams(const platform::Dictionary& parameters) override {
    return m_engine.m_eventEntry.paramsWithAddedFirstOpenConsentedEventParams(parameters);
  }
  void writeEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override {
    m_engine.m_eventRoad.writeEventOnWorkerQueue(event);
  }
};

// The deep links' view of their engine.
class APMMeasurement::DeepLinksEngine : public APMEngineComponentsView<APMDeepLinks::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMDeepLinks&)> block) override {
    m_engine.scheduleOnWorkerQueue(blockID,
                                   [block = std::move(block)](APMMeasurement& engine) { block(engine.m_deepLinks); });
  }
  void handleInternalEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override {
    m_engine.m_eventRoad.handleInternalEventOnWorkerQueue(event);
  }
};

// The life cycle's view of its engine.
class APMMeasurement::LifeCycleEngine : public APMEngineComponentsView<APMLifeCycle::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  std::weak_ptr<const void> lifetime() const override { return m_engine.weak_from_this(); }
  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMLifeCycle&)> block) override {
    m_engine.scheduleOnWorkerQueue(blockID,
                                   [block = std::move(block)](APMMeasurement& engine) { block(engine.m_lifeCycle); });
  }
  APMUploader& uploader() override { return m_engine.m_uploader; }
  void fetchRemoteConfig() override { m_engine.m_configFetcher.fetchRemoteConfig(); }
};

// The event road's view of its engine.
class APMMeasurement::EventRoadEngine : public APMEngineComponentsView<APMEventRoad::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  bool isEnabled() const override { return m_engine.isEnabled(); }
  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMEventRoad&)> block) override {
    m_engine.scheduleOnWorkerQueue(blockID,
                                   [block = std::move(block)](APMMeasurement& engine) { block(engine.m_eventRoad); });
  }
  APMUploader& uploader() override { return m_engine.m_uploader; }
  APMSessionReporting& sessions() override { return m_engine.m_sessions; }
  void reportSessionStartOnWorkerQueueWithTimestamp(double timestamp, bool appInBackground) override {
    m_engine.m_reports.reportSessionStartOnWorkerQueueWithTimestamp(timestamp, appInBackground);
  }
  void removeSessionUserPropertiesOnWorkerQueue() override {
    m_engine.m_reports.removeSessionUserPropertiesOnWorkerQueue();
  }
  void backfillSessionID(const APMValuePtr& sessionID, const APMValuePtr& sessionNumber) override {
    m_engine.m_eventEntry.backfillSessionID(sessionID, sessionNumber);
  }
  void initiateODMSessionStartProtocolWithTimestamp(double timestamp) override {
    m_engine.m_onDeviceConversion.initiateODMSessionStartProtocolWithTimestamp(timestamp);
  }
  std::optional<std::vector<std::shared_ptr<APMEvent>>> processConditionalUserPropertiesOnWorkerQueue(
      const std::shared_ptr<APMEvent>& event) override {
    return m_engine.m_conditionalUserProperties.processConditionalUserPropertiesOnWorkerQueue(event);
  }
  bool recordLifetimeValueOnWorkerQueue(const APMEvent& event) override {
    return m_engine.m_conversion.recordLifetimeValueOnWorkerQueue(event);
  }
  void setLastAdvertisingIDResetUserPropertyOnWorkerQueue() override {
    m_engine.m_userState.setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
  }
  int32_t linkedOnDeviceConversionClientBits() override {
    return m_engine.m_conversion.linkedOnDeviceConversionClientBits();
  }
  platform::Dictionary firstOpenConsentedEventParams() override {
    return m_engine.m_eventEntry.firstOpenConsentedEventParams();
  }
};

// The event entry's view of its engine.
class APMMeasurement::EventEntryEngine : public APMEngineComponentsView<APMEventEntry::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  double initTimestamp() const override { return m_engine.m_initTimestamp; }
  std::shared_ptr<APMRemoteConfig> remoteConfig() const override { return APMMeasurement::remoteConfig(); }
  void handleEventOnWorkerQueue(std::shared_ptr<APMEvent> event) override {
    m_engine.m_eventRoad.handleEventOnWorkerQueue(std::move(event));
  }
};

// The conditional-property controller's view of its engine.
class APMMeasurement::ConditionalUserPropertyEngine : public APMConditionalUserPropertyController::Engine {
 public:
  explicit ConditionalUserPropertyEngine(APMMeasurement& engine) : m_engine(engine) {}

  bool isEnabled() const override { return m_engine.isEnabled(); }
  std::shared_ptr<APMDatabase> database() const override { return m_engine.database(); }
  std::shared_ptr<APMScheduler> scheduler() const override { return m_engine.scheduler(); }
  void writeEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override {
    m_engine.m_eventRoad.writeEventOnWorkerQueue(event);
  }
  void writeFilteredEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override {
    m_engine.m_eventRoad.writeFilteredEventOnWorkerQueue(event);
  }

 private:
  APMMeasurement& m_engine;
};

// The reports' view of their engine.
class APMMeasurement::ReportsEngine : public APMEngineComponentsView<APMEngineReports::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  double initTimestamp() const override { return m_engine.m_initTimestamp; }
  bool setUserAttributeOnWorkerQueue(const std::shared_ptr<APMUserAttribute>& attribute) override {
    return m_engine.m_userState.setUserAttributeOnWorkerQueue(attribute);
  }
  void handleInternalEventOnWorkerQueue(const std::shared_ptr<APMEvent>& event) override {
    m_engine.m_eventRoad.handleInternalEventOnWorkerQueue(event);
  }
  bool performEventWritesOnWorkerQueue(APMDatabase& db, const std::function<bool()>& block) override {
    return m_engine.m_eventRoad.performEventWritesOnWorkerQueue(db, block);
  }
  void handleOpenURLOnWorkerQueue(const std::string& url, std::optional<int64_t> clickTimestampInMs,
                                  double eventTimestampInSeconds,
                                  const platform::Dictionary& extraParameters) override {
    m_engine.m_deepLinks.handleOpenURLOnWorkerQueue(url, clickTimestampInMs, eventTimestampInSeconds, extraParameters);
  }
};

// The user state's view of its engine.
class APMMeasurement::UserStateEngine : public APMEngineComponentsView<APMUserState::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  bool isEnabled() const override { return m_engine.isEnabled(); }
  void updateAdPersonalizationConsentFromNPAValue(const std::optional<int64_t>& value) override {
    m_engine.m_reports.updateAdPersonalizationConsentFromNPAValue(value);
  }
  void renewOnDeviceConversionContexts() override { m_engine.m_onDeviceConversion.renewContexts(); }
  void setPreviousVODAppID(std::optional<std::string> appID) override {
    m_engine.m_reports.setPreviousVODAppID(std::move(appID));
  }
};

APMMeasurement::APMMeasurement(PrivateTag, Setup setup)
    : m_databaseName(std::move(setup.databaseName)),
      m_appID(std::move(setup.appID)),
      m_alarm(std::move(setup.alarm)),
      m_network(std::move(setup.network)),
      m_persistedConfig(std::move(setup.persistedConfig)),
      m_scheduler(std::move(setup.scheduler)),
      m_experimentManager(std::move(setup.experimentManager)),
      m_isAnalyticsCollectionEnabled(setup.isAnalyticsCollectionEnabled),
      m_isAnalyticsCollectionDeactivated(setup.isAnalyticsCollectionDeactivated),
      m_eventRoad({m_persistedConfig, std::move(setup.safelistedEvents), std::make_unique<EventRoadEngine>(*this)}),
      m_sessions(m_persistedConfig),
      m_audiences(std::make_unique<ComponentsView>(*this)),
      m_bundler({m_persistedConfig, m_audiences, std::make_unique<BundlerEngine>(*this)}),
      m_uploader({m_network, m_persistedConfig, m_alarm, m_scheduler, std::make_unique<UploaderEngine>(*this)}),
      m_configFetcher({m_network, m_persistedConfig, m_scheduler, std::make_unique<ConfigFetcherEngine>(*this)}),
      m_deferredDeepLink({m_network, m_persistedConfig, m_scheduler, std::make_unique<DeferredDeepLinkEngine>(*this)}),
      m_onDeviceConversion(
          {m_network, m_persistedConfig, m_scheduler, std::make_unique<OnDeviceConversionEngine>(*this)}),
      m_adsOnDeviceConversion({m_persistedConfig, m_scheduler, std::make_unique<AdsOnDeviceConversionEngine>(*this)}),
      m_conversion({m_persistedConfig, m_scheduler, std::make_unique<ConversionMeasurementEngine>(*this)}),
      m_tcfConsent(std::make_unique<ComponentsView>(*this)),
      m_reports({m_persistedConfig, m_sessions, std::make_unique<ReportsEngine>(*this)}),
      m_userState({m_databaseName, m_persistedConfig, m_sessions, std::make_unique<UserStateEngine>(*this)}),
      m_deepLinks({m_persistedConfig, std::make_unique<DeepLinksEngine>(*this)}),
      m_lifeCycle({m_persistedConfig, std::make_unique<LifeCycleEngine>(*this)}),
      m_eventEntry({m_persistedConfig, std::make_unique<EventEntryEngine>(*this)}),
      m_conditionalUserProperties(std::make_unique<ConditionalUserPropertyEngine>(*this)) {}
