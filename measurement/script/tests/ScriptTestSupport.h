// What the script tests share: the error domain as a run's result text names
// it (spelled out here, so that the tests check the runtime's own constant).
#pragma once

#include <string>

namespace scripttest {

inline const std::string kDomain = "com.zoruvu.vod.measurement.pixie.ErrorDomain";

}  // namespace scripttest
