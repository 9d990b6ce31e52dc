/*
 * Registers the SDK, transport and measurement libraries with the core in one fixed sequence,
 * guarded so the sequence runs at most once per process.
 */
#include "Tavix_YouTube/registration/RIRRegistration.h"

#include <mutex>

#include "measurement/engine/ROZAdavurudo.h"
#include "measurement/engine/ROZAdavurudoConnector.h"
#include "measurement/script/APMPScriptRegistration.h"
#include "sdk/core/RIRApp.h"
#include "sdk/core/RIRHeartbeatLogger.h"
#include "sdk/installations/RIRInstallations.h"
#include "sdk/messaging/RIRMessaging.h"
#include "sdk/remote-config/ZUVUduvedOrovarComponent.h"
#include "sdk/remote-config/ab-testing/RIRExperimentController.h"
#include "sdk/transport/ZDTCCTUploader.h"
#include "sdk/transport/ZDTCORApplication.h"
#include "sdk/transport/ZDTCORFlatFileStorage.h"
#include "sdk/transport/ZDTCORLifecycle.h"
#include "sdk/transport/ZDTCORMetricsController.h"

void RIRRegisterAll() {
  // std::call_once runs the lambda for the first caller only, and concurrent callers wait until it
  // finishes. If any registration call throws, the flag stays unset, so the next call reruns the
  // whole sequence from the start, including the calls that already succeeded.
  static std::once_flag once;
  std::call_once(once, [] {
    RIRCoreRegisterLibrary();
    RIRHeartbeatRegisterLibrary();
    RIRInstallationsRegisterLibrary();
    ZDTCORApplication::load();
    ZDTCORLifecycle::load();
    ZDTCORFlatFileStorage::load();
    ZDTCCTUploader::load();
    ZDTCORMetricsController::load();
    RIRABTestingRegisterLibrary();
    RIRRemoteConfigRegisterLibrary();
    RIRMessagingRegisterLibrary();
    APMPScriptRegisterLibrary();
    ROZAdavurudoRegisterLibrary();
    ROZAdavurudoConnectorRegisterLibrary();
  });
}
