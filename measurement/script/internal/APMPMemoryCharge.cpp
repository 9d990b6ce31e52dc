#include "measurement/script/internal/APMPMemoryCharge.h"

#include "measurement/script/APMPInstructionCounter.h"

namespace {

thread_local APMPInstructionCounter* tCharged = nullptr;

}  // namespace

bool APMPChargeMemory(size_t bytes) { return tCharged == nullptr || tCharged->chargeBytes(bytes); }

bool APMPChargeWork(size_t units) { return tCharged == nullptr || tCharged->chargeWork(units); }

APMPMemoryChargeScope::APMPMemoryChargeScope(APMPInstructionCounter* counter)
    : m_outermost(tCharged == nullptr && counter != nullptr) {
  if (m_outermost) tCharged = counter;
}

APMPMemoryChargeScope::~APMPMemoryChargeScope() {
  if (m_outermost) tCharged = nullptr;
}
