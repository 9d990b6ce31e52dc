// What the messaging sources share: the shared logger, the messaging error of
// a code, the default app's installations and the resource timeout of the
// service requests. One definition here, so that the sources can share a
// unity batch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/values/Error.h"
#include "sdk/core/RIRApp.h"
#include "sdk/installations/RIRInstallations.h"
#include "sdk/messaging/RIRMessagingErrors.h"
#include "sdk/messaging/RIRMessagingLogger.h"

namespace rir_messaging_internal {

// Seconds a service request may take in all.
inline constexpr double kResourceTimeout = 60;

inline const RIRMessagingLogger& logger() { return RIRMessagingSharedLogger(); }

inline platform::Error messagingError(int64_t code, const std::string& reason) {
  return RIRMessagingErrors::messagingErrorWithCode(code, reason);
}

// The installations of the default app; none before it is configured.
inline std::shared_ptr<RIRInstallations> defaultInstallations() {
  std::shared_ptr<RIRApp> app = RIRApp::defaultAppIfConfigured();
  return app ? RIRInstallations::installationsWithApp(*app) : nullptr;
}

}  // namespace rir_messaging_internal

using rir_messaging_internal::defaultInstallations;
using rir_messaging_internal::kResourceTimeout;
using rir_messaging_internal::logger;
using rir_messaging_internal::messagingError;
