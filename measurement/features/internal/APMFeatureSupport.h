// What the features' sources share: the measurement monitor, the experiment
// classes' log (APMEMonitor) and the wall clock. One definition here, so that
// the sources can share a unity batch.
#pragma once

#include <memory>

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMMonitor.h"
#include "measurement/features/experiments/APMEMonitor.h"
#include "platform/time/Clock.h"
#include "platform/values/Error.h"

namespace apm_features_internal {

inline const std::shared_ptr<APMMonitor>& monitor() { return APMEngineServices::monitor(); }

inline const APMEMonitor& experimentMonitor() { return APMEMonitor::shared(); }

// Wall time, seconds since 1970, from the process-wide clock.
inline double now() { return platform::Clock::current()->now(); }

}  // namespace apm_features_internal

using apm_features_internal::experimentMonitor;
using apm_features_internal::monitor;
using apm_features_internal::now;
