// APMConversionEngine: what both on-device conversion protocols reach of
// their engine beyond the components: its lifetime, and the writes of a
// match (the internal user property and the "_fx" event). Each protocol's
// Engine derives from it; the engine implements it once for both views
// (APMMeasurementParts.cpp).
#pragma once

#include <memory>
#include <string>

#include "measurement/base/APMValue.h"
#include "measurement/engine/internal/APMEngineComponents.h"

class APMConversionEngine : public APMEngineComponents {
 public:
  // Held weakly by an answer or retry in flight: the part is gone with it.
  virtual std::weak_ptr<const void> lifetime() const = 0;
  // Sets an internal user property (origin "auto", set now); NO when it could not be stored.
  virtual bool setInternalUserPropertyOnWorkerQueue(const std::string& name, APMValuePtr value) = 0;
  // Writes "_fx" (real-time) with "_fxs" and the first-open consented parameters.
  virtual void writeOnDeviceConversionEventOnWorkerQueue(const std::string& source) = 0;
};
