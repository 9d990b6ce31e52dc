// The null Value that the values' accessors answer by reference when nothing
// is stored there. One definition for Value.cpp and Containers.cpp, so that
// they can share a unity batch.
#pragma once

#include "platform/values/Value.h"

namespace platform::values_internal {

inline const Value& sharedNull() {
  static const Value kNull;
  return kNull;
}

}  // namespace platform::values_internal
