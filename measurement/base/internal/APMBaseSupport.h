// What the measurement base's sources share: the monitor, the wall clock and
// the array limit of the validators. One definition here, so that the sources
// can share a unity batch.
#pragma once

#include <cstdint>
#include <memory>

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMMonitor.h"
#include "platform/time/Clock.h"

namespace apm_base_internal {

inline const std::shared_ptr<APMMonitor>& monitor() { return APMEngineServices::monitor(); }

// Wall time, seconds since 1970, from the process-wide clock.
inline double now() { return platform::Clock::current()->now(); }

// Most items of an array parameter.
inline constexpr int64_t kMaxArrayItems = 200;

}  // namespace apm_base_internal

using apm_base_internal::kMaxArrayItems;
using apm_base_internal::monitor;
using apm_base_internal::now;
