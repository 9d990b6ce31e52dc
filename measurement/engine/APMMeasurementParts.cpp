// The engine's construction and the views of the engine that its parts are
// built with: each part reaches the engine (its components, lifetime, worker
// queue, switch and creation time) through its own narrow interface,
// implemented here over the engine's members, and reaches the other parts
// through their own views, connected here once all parts are made.
#include "measurement/engine/APMMeasurement.h"

// The view of a part that reads the components only.
using ComponentsView = APMEngineComponentsView<APMEngineComponents, APMMeasurement>;

// Captures a pointer to a member rather than a reference to the part. It is resolved against the
// engine that the queued block receives, so the block acts on that engine's part when it runs on
// the worker queue.
template <class Part>
void APMMeasurement::scheduleOnPart(Part APMMeasurement::*part, const std::string& blockID,
                                    std::function<void(Part&)> block) {
  // engine.*part selects the member named by the pointer, for example m_uploader for the
  // uploader's view.
  scheduleOnWorkerQueue(blockID, [part, block = std::move(block)](APMMeasurement& engine) { block(engine.*part); });
}

// The uploader's view of its engine.
class APMMeasurement::UploaderEngine : public APMEngineComponentsView<APMUploader::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  // The weak pointer lets a part test whether the engine is still alive without keeping it alive.
  // weak_from_this yields an expired pointer until the engine is owned by a shared_ptr, so a call
  // made during construction sees an expired lifetime.
  std::weak_ptr<const void> lifetime() const override { return m_engine.weak_from_this(); }
  // The engine itself serves as the reachability delegate. It is handed out weakly, so the
  // uploader never extends the engine's life.
  std::weak_ptr<ZULNetworkReachabilityDelegate> reachabilityDelegate() const override {
    return m_engine.weak_from_this();
  }
  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMUploader&)> block) override {
    // Uploader blocks are routed to m_uploader through the worker queue, like the other views'
    // scheduleOnWorkerQueue.
    m_engine.scheduleOnPart(&APMMeasurement::m_uploader, blockID, std::move(block));
  }
};

// The deferred deep link's view of its engine.
class APMMeasurement::DeferredDeepLinkEngine
    : public APMEngineComponentsView<APMDeferredDeepLink::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  std::weak_ptr<const void> lifetime() const override { return m_engine.weak_from_this(); }
  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMDeferredDeepLink&)> block) override {
    // Blocks for the deferred deep link run against m_deferredDeepLink.
    m_engine.scheduleOnPart(&APMMeasurement::m_deferredDeepLink, blockID, std::move(block));
  }
};

// The first on-device conversion protocol's view of its engine.
class APMMeasurement::OnDeviceConversionEngine
    : public APMEngineComponentsView<APMOnDeviceConversion::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  std::weak_ptr<const void> lifetime() const override { return m_engine.weak_from_this(); }
  // Read at each call, not copied. After a reset replaces m_initTimestamp, the part sees the new
  // value.
  double initTimestamp() const override { return m_engine.m_initTimestamp; }
};

// The second on-device conversion protocol's view of its engine.
class APMMeasurement::AdsOnDeviceConversionEngine
    : public APMEngineComponentsView<APMAdsOnDeviceConversion::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  // This view only exposes the engine's lifetime beyond the shared component access.
  std::weak_ptr<const void> lifetime() const override { return m_engine.weak_from_this(); }
};

// The deep links' view of their engine.
class APMMeasurement::DeepLinksEngine : public APMEngineComponentsView<APMDeepLinks::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMDeepLinks&)> block) override {
    // Deep link blocks run against m_deepLinks. This view offers no lifetime().
    m_engine.scheduleOnPart(&APMMeasurement::m_deepLinks, blockID, std::move(block));
  }
};

// The life cycle's view of its engine.
class APMMeasurement::LifeCycleEngine : public APMEngineComponentsView<APMLifeCycle::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  std::weak_ptr<const void> lifetime() const override { return m_engine.weak_from_this(); }
  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMLifeCycle&)> block) override {
    // Life cycle blocks run against m_lifeCycle on the worker queue.
    m_engine.scheduleOnPart(&APMMeasurement::m_lifeCycle, blockID, std::move(block));
  }
};

// The event road's view of its engine.
class APMMeasurement::EventRoadEngine : public APMEngineComponentsView<APMEventRoad::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  // Asked of the engine at each call, so a change to the collection switch reaches the event road
  // at once.
  bool isEnabled() const override { return m_engine.isEnabled(); }
  void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMEventRoad&)> block) override {
    m_engine.scheduleOnPart(&APMMeasurement::m_eventRoad, blockID, std::move(block));
  }
};

// The event entry's view of its engine.
class APMMeasurement::EventEntryEngine : public APMEngineComponentsView<APMEventEntry::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  double initTimestamp() const override { return m_engine.m_initTimestamp; }
  // Forwards to APMMeasurement::remoteConfig() each time rather than holding a copy.
  std::shared_ptr<APMRemoteConfig> remoteConfig() const override { return APMMeasurement::remoteConfig(); }
};

// The conditional user properties' view of their engine.
class APMMeasurement::ConditionalUserPropertyEngine : public APMConditionalUserProperties::EngineView {
 public:
  // Holds a plain reference to the engine and, unlike most views here, offers no lifetime() to
  // check against.
  explicit ConditionalUserPropertyEngine(APMMeasurement& engine) : m_engine(engine) {}

  bool isEnabled() const override { return m_engine.isEnabled(); }
  std::shared_ptr<APMDatabase> database() const override { return m_engine.database(); }
  // Database and scheduler are fetched from the engine at each call.
  std::shared_ptr<APMScheduler> scheduler() const override { return m_engine.scheduler(); }

 private:
  APMMeasurement& m_engine;
};

// The reports' view of their engine.
class APMMeasurement::ReportsEngine : public APMEngineComponentsView<APMEngineReports::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  // Reports read the creation time live, as the event entry and the first protocol do.
  double initTimestamp() const override { return m_engine.m_initTimestamp; }
};

// The user state's view of its engine.
class APMMeasurement::UserStateEngine : public APMEngineComponentsView<APMUserState::Engine, APMMeasurement> {
 public:
  using APMEngineComponentsView::APMEngineComponentsView;

  // The user state only needs the collection switch beyond the shared component access.
  bool isEnabled() const override { return m_engine.isEnabled(); }
};

// Members initialize in declaration order, not in the order written here. Each part takes
// m_persistedConfig, m_scheduler and m_network from members that must be declared, and so moved
// in, before it; otherwise the part would get an empty pointer. Each view is given *this while the
// engine is still being built, so it must not call into the engine during construction.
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
      m_eventRoad({m_persistedConfig, m_scheduler, std::move(setup.safelistedEvents),
                   std::make_unique<EventRoadEngine>(*this)}),
      m_sessions(m_persistedConfig, m_scheduler),
      m_audiences(m_scheduler, std::make_unique<ComponentsView>(*this)),
      m_bundler({m_persistedConfig, m_scheduler, m_audiences, std::make_unique<ComponentsView>(*this)}),
      m_uploader({m_network, m_persistedConfig, m_alarm, m_scheduler, std::make_unique<UploaderEngine>(*this)}),
      m_configFetcher({m_network, m_persistedConfig, m_scheduler, std::make_unique<ComponentsView>(*this)}),
      m_deferredDeepLink({m_network, m_persistedConfig, m_scheduler, std::make_unique<DeferredDeepLinkEngine>(*this)}),
      m_onDeviceConversion(
          {m_network, m_persistedConfig, m_scheduler, std::make_unique<OnDeviceConversionEngine>(*this)}),
      m_adsOnDeviceConversion({m_persistedConfig, m_scheduler, std::make_unique<AdsOnDeviceConversionEngine>(*this)}),
      m_conversion({m_persistedConfig, m_scheduler, std::make_unique<ComponentsView>(*this)}),
      m_tcfConsent(m_scheduler, std::make_unique<ComponentsView>(*this)),
      m_reports({m_persistedConfig, m_scheduler, std::make_unique<ReportsEngine>(*this)}),
      m_userState({m_databaseName, m_persistedConfig, m_scheduler, std::make_unique<UserStateEngine>(*this)}),
      m_deepLinks({m_persistedConfig, m_scheduler, std::make_unique<DeepLinksEngine>(*this)}),
      m_lifeCycle({m_persistedConfig, m_scheduler, std::make_unique<LifeCycleEngine>(*this)}),
      m_eventEntry({m_persistedConfig, m_scheduler, std::make_unique<EventEntryEngine>(*this)}),
      m_conditionalUserProperties(m_scheduler, std::make_unique<ConditionalUserPropertyEngine>(*this)) {
  // Each part asks the others through their views, never through the engine.
  m_eventRoad.connect({.uploader = m_uploader,
                       .sessions = m_sessions,
                       .reports = m_reports,
                       .eventEntry = m_eventEntry,
                       .conditionalUserProperties = m_conditionalUserProperties,
                       .conversion = m_conversion,
                       .onDeviceConversion = m_onDeviceConversion,
                       .userState = m_userState});
  // The bundler and the uploader reach each other, like the config fetcher and the uploader. These
  // mutual references are why connecting waits until every part exists.
  m_bundler.connect({.reports = m_reports, .userState = m_userState, .uploader = m_uploader});
  // The uploader reaches five parts, including the config fetcher that in turn reaches it back.
  m_uploader.connect({.bundler = m_bundler,
                      .configFetcher = m_configFetcher,
                      .tcfConsent = m_tcfConsent,
                      .lifeCycle = m_lifeCycle,
                      .onDeviceConversion = m_onDeviceConversion});
  // The config fetcher reaches the widest set of parts, seven in all.
  m_configFetcher.connect({.uploader = m_uploader,
                           .reports = m_reports,
                           .audiences = m_audiences,
                           .adsOnDeviceConversion = m_adsOnDeviceConversion,
                           .onDeviceConversion = m_onDeviceConversion,
                           .deferredDeepLink = m_deferredDeepLink,
                           .tcfConsent = m_tcfConsent});
  m_deferredDeepLink.connect({.uploader = m_uploader, .deepLinks = m_deepLinks});
  m_onDeviceConversion.connect({.uploader = m_uploader, .conversion = m_conversion});
  // The second protocol reaches only the conversion part, which connects back to it on the next
  // line.
  m_adsOnDeviceConversion.connect({.conversion = m_conversion});
  m_conversion.connect(
      {.adsOnDeviceConversion = m_adsOnDeviceConversion, .eventEntry = m_eventEntry, .eventRoad = m_eventRoad});
  m_reports.connect(
      {.sessions = m_sessions, .userState = m_userState, .eventRoad = m_eventRoad, .deepLinks = m_deepLinks});
  m_userState.connect({.sessions = m_sessions, .reports = m_reports, .onDeviceConversion = m_onDeviceConversion});
  // The deep links, the event entry and the conditional user properties each reach only the event
  // road.
  m_deepLinks.connect({.eventRoad = m_eventRoad});
  m_lifeCycle.connect({.uploader = m_uploader, .configFetcher = m_configFetcher});
  m_eventEntry.connect({.eventRoad = m_eventRoad});
  m_conditionalUserProperties.connect({.eventRoad = m_eventRoad});
}
