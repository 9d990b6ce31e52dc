// What several of sdk-probe's areas share: the analytics session, the
// settling of a result line, the argument and error forms, and the waits.
// One definition here, so that the areas can share a unity batch.
#pragma once

#include <optional>
#include <string>

#include "measurement/base/APMEngineServices.h"
#include "sdk/core/RIRApp.h"
#include "testing/probes/sdk/AnalyticsSession.h"
#include "testing/probes/sdk/ProbeCommand.h"

namespace sdkprobe {

// How long a subcommand waits for an SDK service's answer (real time).
inline constexpr double kTimeout = 120;

// The analytics session the analytics areas share.
inline AnalyticsSession& session() { return AnalyticsSession::shared(); }

// Prints `line` once the session has settled; 1 (after its error line) when it
// does not.
inline int settled(const std::string& line) {
  if (!session().settle()) return 1;
  result(line);
  return 0;
}

// Prints "=> error " + message; the exit status of bad input (2).
inline int badInput(const std::string& message) {
  result("error " + message);
  return 2;
}

// Every monitor line of the subcommand leaves before its result lines.
inline void drainMonitor() {
  APMEngineServices::monitor()->monitorQueue().sync([] {});
}

inline void configureSDK() {
  if (!RIRApp::isDefaultAppConfigured()) RIRApp::configure();
}

// "0" or "1" as a flag; none for anything else.
inline std::optional<bool> flagArgument(const std::string& argument) {
  if (argument == "0") return false;
  if (argument == "1") return true;
  return std::nullopt;
}

inline std::string yesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace sdkprobe
