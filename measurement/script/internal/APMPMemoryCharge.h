// Charging what evaluation makes and does to the running runtime's budget
// (APMPInstructionCounter): while a statement is evaluated on a thread, the
// outermost evaluation names its runtime's counter here. The values that
// hold memory (texts, array slots, properties, collectable values) charge
// their size when they are made or grow, conversions out of the runtime
// charge what they make, and operations whose work grows with their input
// (searches, moves, copies, comparisons) charge that work. Outside any
// evaluation nothing is charged.
//
// The charges answer NO once the runtime's budget is spent: an operation
// that can run long inside one step then stops with error 18; the others
// leave it to the next step, which fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "measurement/script/APMPError.h"

class APMPInstructionCounter;

bool APMPChargeMemory(size_t bytes);
bool APMPChargeWork(size_t units);
// Whole steps (kUnitsPerStep units each).
bool APMPChargeSteps(size_t steps);
// The steps the running budget still allows; none outside any evaluation.
std::optional<int32_t> APMPStepsLeft();
// One value made by a built-in that makes many in one step (split, the keys
// or units a loop runs over): its slot in the list and a step count beside
// what the value charged itself, as it is made. NO with error 18 once the
// budget is spent, so that the built-in stops there instead of at its end.
bool APMPChargeMadeValue(APMPError& error);

// Names the counter for the duration of the outermost evaluation on this
// thread (nested ones leave it as it is).
class APMPMemoryChargeScope {
 public:
  explicit APMPMemoryChargeScope(APMPInstructionCounter* counter);
  ~APMPMemoryChargeScope();
  APMPMemoryChargeScope(const APMPMemoryChargeScope&) = delete;
  APMPMemoryChargeScope& operator=(const APMPMemoryChargeScope&) = delete;

 private:
  bool m_outermost;
};
