// APMPInstructionCounter: the budget of one run of a runtime (one event, or
// the loading of programs).
//
// Steps. Every evaluation takes one step first. Work done inside an
// evaluation (text units scanned or copied, elements moved or compared) is
// counted too: every kUnitsPerStep units take one more step (chargeWork);
// so are the regular-expression engine's work, each value a built-in makes
// many of, and each created event, as whole steps (stepsLeft tells a search
// how much it may take). At
// most kLimit steps succeed between two resets; the next step fails with
// error 18 and the count stays at the limit, so a runaway program ends
// instead of hanging its queue, however much each step does. The count
// belongs to the runtime (its root scope hands it to the evaluator), not to
// any name a program can read or change.
//
// Memory: texts, array slots, properties and collectable values made while
// the runtime evaluates, and the plain values converted out of it (event
// parameters, created events, logged texts), are charged to it (chargeBytes;
// making them counts as work as well). A reset starts the charge from what
// the runtime still holds (the size its last collection found alive), so
// values kept across runs count in every run. Once more than kMemoryLimit
// bytes are charged, every further step fails with error 18 too.
//
// Time: with a deadline set (setDeadline), the steady clock is read every
// kClockInterval steps; once the deadline has passed, timedOut() is YES and
// every further step fails with error 18. This is a backstop beside the
// counts, for work no count sees.
//
// chargeWork and chargeBytes answer NO once the budget is spent, so a long
// operation inside one step can stop early (with error 18) instead of
// finishing first.
//
// Log lines: takeLogLine answers YES for the first kLogLineLimit lines of a
// run and NO afterwards.
//
// Thread safety: one thread at a time (the runtime's).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "measurement/script/APMPError.h"

class APMPInstructionCounter {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  static constexpr int32_t kLimit = 1000000;
  static constexpr size_t kMemoryLimit = size_t(64) << 20;
  static constexpr size_t kUnitsPerStep = 64;
  static constexpr size_t kBytesPerUnit = 16;
  static constexpr int32_t kClockInterval = 64;
  static constexpr int32_t kLogLineLimit = 100;

  // One step: NO with error 18 when the budget is spent.
  bool step(APMPError& error) {
    if (spent()) {
      error.set(kAPMPErrorLimitReached);
      return false;
    }
    ++m_count;
    if (m_deadline && ++m_sinceClock >= kClockInterval) checkClock();
    return true;
  }
  bool chargeWork(size_t units) {
    m_work += units;
    if (m_work >= kUnitsPerStep) {
      const size_t steps = m_work / kUnitsPerStep;
      m_work %= kUnitsPerStep;
      m_count = static_cast<int32_t>(std::min<size_t>(kLimit, static_cast<size_t>(m_count) + steps));
      if (m_deadline) {
        m_sinceClock =
            static_cast<int32_t>(std::min<size_t>(kClockInterval, static_cast<size_t>(m_sinceClock) + steps));
        if (m_sinceClock >= kClockInterval) checkClock();
      }
    }
    return !spent();
  }
  // Making memory is work too: kBytesPerUnit bytes count as one unit.
  bool chargeBytes(size_t bytes) {
    m_bytes += bytes;
    return chargeWork(bytes / kBytesPerUnit);
  }
  bool spent() const { return m_count >= kLimit || m_bytes > kMemoryLimit || m_timedOut; }
  // Reads the clock now (when a deadline is set); NO when the budget is spent.
  bool check() {
    checkClock();
    return !spent();
  }
  bool takeLogLine() {
    if (m_logLines >= kLogLineLimit) return false;
    ++m_logLines;
    return true;
  }

  int32_t count() const { return m_count; }
  // The steps still allowed (0 once the budget is spent).
  int32_t stepsLeft() const { return spent() ? 0 : kLimit - m_count; }
  size_t chargedBytes() const { return m_bytes; }
  bool timedOut() const { return m_timedOut; }

  // Count, work and log lines to 0; the memory charge to what is still held.
  // The deadline stays as it is.
  void reset(size_t heldBytes = 0) {
    m_count = 0;
    m_work = 0;
    m_bytes = heldBytes;
    m_logLines = 0;
    m_sinceClock = 0;
    m_timedOut = false;
  }
  // None: no time limit.
  void setDeadline(std::optional<Deadline> deadline) {
    m_deadline = deadline;
    m_sinceClock = 0;
  }

 private:
  void checkClock() {
    m_sinceClock = 0;
    if (m_deadline && std::chrono::steady_clock::now() >= *m_deadline) m_timedOut = true;
  }

  int32_t m_count = 0;
  size_t m_work = 0;
  size_t m_bytes = 0;
  int32_t m_logLines = 0;
  int32_t m_sinceClock = 0;
  bool m_timedOut = false;
  std::optional<Deadline> m_deadline;
};
