/*
 * Turns a script log call's numeric level and its silent and monitored flags into a monitor level,
 * then hands the message, its context texts and the fixed message code to the engine's monitor.
 */
#include "measurement/script/APMPixieLogger.h"

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMLogContext.h"

APMLogLevel APMPixieLogger::monitorLevel(int64_t level, bool silent, bool monitored) {
  using enum APMLogLevel;
  switch (level) {
    case 2:
      return Verbose;
    case 3:
      return Debug;
    case 5:
      // Silent wins over monitored: level 5 with both flags set gives WarningSampledSilent.
      return silent ? WarningSampledSilent : monitored ? WarningSampled : Warning;
    case 6:
      return silent ? ErrorSampledSilent : monitored ? ErrorSampled : Error;
    default:
      return Notice;
  }
}

void APMPixieLogger::logWithLevel(int64_t level, const std::string& message, const std::vector<std::string>& context,
                                  bool silent, bool monitored) {
  std::vector<APMLogContext> contexts(context.begin(), context.end());
  APMEngineServices::monitor()->logWithLevelContexts(monitorLevel(level, silent, monitored), kMessageCode, message,
                                                     contexts);
}
