/*
 * Holds, per thread, the counter of the outermost running evaluation; each charge goes to it and
 * succeeds outright when none is named. A scope sets the pointer only when none is set and clears
 * it only if it set it.
 */
#include "measurement/script/internal/APMPMemoryCharge.h"

#include <memory>

#include "measurement/script/APMPInstructionCounter.h"

namespace {

thread_local APMPInstructionCounter* tCharged = nullptr;

}  // namespace

bool APMPChargeMemory(size_t bytes) { return tCharged == nullptr || tCharged->chargeBytes(bytes); }

bool APMPChargeWork(size_t units) { return tCharged == nullptr || tCharged->chargeWork(units); }

bool APMPChargeSteps(size_t steps) { return APMPChargeWork(steps * APMPInstructionCounter::kUnitsPerStep); }

bool APMPChargeMadeValue(APMPError& error) {
  // Short-circuit: when the memory charge fails, no step is charged.
  if (APMPChargeMemory(sizeof(std::shared_ptr<void>)) && APMPChargeSteps(1)) return true;
  error.set(kAPMPErrorLimitReached);
  return false;
}

std::optional<int32_t> APMPStepsLeft() {
  if (tCharged == nullptr) return std::nullopt;
  return tCharged->stepsLeft();
}

APMPMemoryChargeScope::APMPMemoryChargeScope(APMPInstructionCounter* counter)
    : m_outermost(tCharged == nullptr && counter != nullptr) {
  if (m_outermost) tCharged = counter;
}

APMPMemoryChargeScope::~APMPMemoryChargeScope() {
  if (m_outermost) tCharged = nullptr;
}
