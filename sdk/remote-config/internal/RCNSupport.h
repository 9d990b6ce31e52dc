// What the remote-config sources share: their debug and error log lines under
// the service's name, and the wall clock. One definition here, so that the
// sources can share a unity batch.
#pragma once

#include <string>

#include "platform/time/Clock.h"
#include "sdk/core/RIRLogger.h"
#include "sdk/remote-config/RCNConstants.h"

namespace rcn_internal {

inline void debug(const char* code, const std::string& message) { RIRLogEmitDebug(kRCNLogService, code, message); }
inline void error(const char* code, const std::string& message) { RIRLogEmitError(kRCNLogService, code, message); }

// Wall time, seconds since 1970, from the process-wide clock.
inline double now() { return platform::Clock::current()->now(); }

}  // namespace rcn_internal

using rcn_internal::debug;
using rcn_internal::error;
using rcn_internal::now;
