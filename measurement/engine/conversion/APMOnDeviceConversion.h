// APMOnDeviceConversion: on-device conversion measurement by its first
// protocol. User data (or the cached hashed input at a session start) goes
// to an outside private-set-membership client, whose payload is posted with
// back-off; a match becomes "_psmvalue" with a real-time "_fx"; a group ID is
// queried at most once a day; stored values age out after 90 days. Without a
// linked client class every query is refused (23233).
//
// It reaches its engine through Engine only: the components, the uploader
// (request mark, schedule), the engine's creation time, and the internal
// user property and "_fx" event writes. The network client, persisted
// configuration and scheduler are given at creation.
//
// Threads: worker queue only; answers and retries come back to it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "measurement/base/APMValue.h"
#include "measurement/engine/conversion/internal/APMConversionEngine.h"
#include "platform/values/Value.h"
#include "sdk/utilities/ZULNetwork.h"

class APMGroupContext;
class APMPersistedConfig;
class APMPrivateSetMembershipClient;
class APMPSMContext;
class APMScheduler;
class APMUploader;

class APMOnDeviceConversion {
 public:
  // What the first protocol reaches of its engine.
  class Engine : public APMConversionEngine {
   public:
    virtual APMUploader& uploader() = 0;
    // The engine's creation (or reset) time: the first open when none is stored.
    virtual double initTimestamp() const = 0;
  };

  struct Context {
    std::shared_ptr<ZULNetwork> network;
    std::shared_ptr<APMPersistedConfig> persistedConfig;
    std::shared_ptr<APMScheduler> scheduler;
    std::unique_ptr<Engine> engine;
  };

  explicit APMOnDeviceConversion(Context context);

  void checkPSMDependencyOnWorkerQueue();
  void maybeDeleteExpiredPSMValueOnWorkerQueue();
  void initiateODMGroupIDProtocol();
  void initiateODMSessionStartProtocolWithTimestamp(double timestamp);
  // The linked client classes (by name), none when absent.
  static std::optional<std::string> PSMClientClass();
  static bool isAPMPrivateSetMembershipClientLinked();
  static std::optional<std::string> PSMGroupClientClass();
  void initiateODM1ProtocolWithUserData(const platform::Dictionary& userData);
  void retrievePSMResponse(const std::shared_ptr<APMPSMContext>& context);
  // Sends the query that waited behind another request (the uploader asks
  // after its answer); NO when none waited.
  bool sendPostponedPSMRequest();
  // The context of the queries; none without a linked client class.
  std::shared_ptr<APMPSMContext> PSMContext() const { return m_PSMContext; }
  // A reset starts the contexts that exist over.
  void renewContexts();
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

  std::shared_ptr<APMPSMContext> m_PSMContext;
  std::shared_ptr<APMGroupContext> m_groupContext;
};
