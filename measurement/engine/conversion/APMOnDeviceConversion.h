// APMOnDeviceConversion: on-device conversion measurement by its first
// protocol. User data (or the cached hashed input at a session start) goes
// to an outside private-set-membership client, whose payload is posted with
// back-off; a match becomes "_psmvalue" with a real-time "_fx"; a group ID is
// queried at most once a day; stored values age out after 90 days. Without a
// linked client class every query is refused (23233).
//
// It reaches its engine through Engine only (the components, its lifetime,
// the engine's creation time) and the other parts through the views the
// engine connects: the uploader (request, schedule) and the conversion side
// (the internal user property and "_fx" event writes). The network client,
// persisted configuration and scheduler are given at creation.
//
// Threads: worker queue only, but for the statics; answers and retries come
// back to it. Each worker-queue method first checks it runs there
// (APMScheduler::checkOnWorkerQueue).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "measurement/base/APMValue.h"
#include "measurement/engine/internal/APMEngineComponents.h"
#include "platform/values/Value.h"
#include "sdk/utilities/ZULNetwork.h"

class APMConversionMeasurementView;
class APMGroupContext;
class APMPersistedConfig;
class APMPrivateSetMembershipClient;
class APMPSMContext;
class APMScheduler;
class APMUploaderView;

// What the other parts ask of the first protocol.
class APMOnDeviceConversionView {
 public:
  virtual ~APMOnDeviceConversionView() = default;
  virtual void initiateODMGroupIDProtocol() = 0;
  virtual void initiateODMSessionStartProtocolWithTimestamp(double timestamp) = 0;
  // Sends the query that waited behind another request (the uploader asks
  // after its answer); NO when none waited.
  virtual bool sendPostponedPSMRequest() = 0;
  // A reset starts the contexts that exist over.
  virtual void renewContexts() = 0;
};

class APMOnDeviceConversion : public APMOnDeviceConversionView {
 public:
  // What the first protocol reaches of its engine.
  class Engine : public APMEngineComponents {
   public:
    // Held weakly by an answer or retry in flight: the part is gone with it.
    virtual std::weak_ptr<const void> lifetime() const = 0;
    // The engine's creation (or reset) time: the first open when none is stored.
    virtual double initTimestamp() const = 0;
  };

  using Context = APMNetworkPartContext<Engine>;

  // The other parts a query asks.
  struct Peers {
    APMUploaderView& uploader;
    APMConversionMeasurementView& conversion;
  };

  explicit APMOnDeviceConversion(Context context);

  // Once, before the first call that needs them.
  void connect(Peers peers) { m_peers.emplace(peers); }

  void checkPSMDependencyOnWorkerQueue();
  void maybeDeleteExpiredPSMValueOnWorkerQueue();
  void initiateODMGroupIDProtocol() override;
  void initiateODMSessionStartProtocolWithTimestamp(double timestamp) override;
  // The linked client classes (by name), none when absent.
  static std::optional<std::string> PSMClientClass();
  static bool isAPMPrivateSetMembershipClientLinked();
  static std::optional<std::string> PSMGroupClientClass();
  void initiateODM1ProtocolWithUserData(const platform::Dictionary& userData);
  void retrievePSMResponse(const std::shared_ptr<APMPSMContext>& context);
  bool sendPostponedPSMRequest() override;
  // The context of the queries; none without a linked client class.
  std::shared_ptr<APMPSMContext> PSMContext() const { return m_PSMContext; }
  void renewContexts() override;
  bool shouldAllowODMFeature();
  bool ODM1ValueExists();
  // Its steps.
  bool shouldRetrievePSMResponse();
  bool shouldRetrievePSMResponseWithEmailAddress(const std::string& emailAddress);
  bool shouldRetrievePSMResponseWithPhoneNumber(const std::string& phoneNumber);
  bool shouldRetrievePSMResponseWithHashedIdentifier(const platform::Bytes& hashedIdentifier);
  std::shared_ptr<APMPrivateSetMembershipClient> PSMClientWithEmailAddress(const std::string& emailAddress);
  std::shared_ptr<APMPrivateSetMembershipClient> PSMClientWithPhoneNumber(const std::string& phoneNumber);
  std::shared_ptr<APMPrivateSetMembershipClient> PSMClientWithHashedEmailAddress(const platform::Bytes& hashed);
  std::shared_ptr<APMPrivateSetMembershipClient> PSMClientWithHashedPhoneNumber(const platform::Bytes& hashed);
  std::shared_ptr<APMPrivateSetMembershipClient> PSMClientWithCachedInputs();
  void cachePSMInputsFromClient(const std::shared_ptr<APMPrivateSetMembershipClient>& client);
  void clearCachedPSMInputs();
  std::optional<std::string> PSMRequestURL(const APMPSMContext& context);
  void handlePSMAnswer(const std::shared_ptr<APMPSMContext>& context, const std::string& counterName,
                       const std::optional<platform::HttpResponse>& response,
                       const std::optional<platform::Bytes>& data, const std::optional<platform::Error>& error);
  void maybeSchedulePSMRetry(const std::shared_ptr<APMPSMContext>& context);
  void handlePSMValueOnWorkerQueue(const std::string& value, bool isSessionValue);
  void incrementPSMCountOnWorkerQueueWithName(const std::string& name);
  bool isExpiredODMValueWithName(const std::string& name);
  void handleODMGroupIDOnWorkerQueue(const std::string& groupID);

 private:
  const std::shared_ptr<ZULNetwork> m_network;
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<Engine> m_engine;
  std::optional<Peers> m_peers;

  std::shared_ptr<APMPSMContext> m_PSMContext;
  std::shared_ptr<APMGroupContext> m_groupContext;
};
