/*
 * Implements the process-wide clock switch, the real system clock and the hand-driven virtual
 * clock. Clock::current() checks an atomic flag first and takes the mutex to read the injected
 * slot only when setCurrent() has stored a non-null clock; otherwise it returns the shared
 * SystemClock. The helpers on the Clock base class (bootTime, kernelBootTime, nowSeconds,
 * nowMilliseconds) are built from the three virtual readings, so every subclass gets them.
 * VirtualClock keeps monotonic time plus wall and boot offsets under m_mutex. Its advance() asks
 * the attached sleepers for deadlines and fires the earliest one, repeating, and calls each
 * sleeper through callSleeper with no lock held so that detach() can wait for a running call to
 * finish.
 */
#include "platform/time/Clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace platform {

namespace {

// Process-wide objects here are never destroyed: work still running while the
// process exits (queued blocks, destructors of other statics) may use them.

std::mutex& currentMutex() {
  static auto* const mutex = new std::mutex();
  return *mutex;
}

std::shared_ptr<Clock>& currentSlot() {
  static auto* const slot = new std::shared_ptr<Clock>();
  return *slot;
}

// Whether a clock is injected: without one (the application's case) the
// system clock is answered without taking the lock.
std::atomic<bool> g_injected{false};

// Reads a POSIX clock as seconds truncated to whole microseconds; -1 on failure.
double readClock(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return -1;
  // Nanoseconds are integer-divided by 1000 before conversion, so a reading of 5 s and 123456789
  // ns gives 5.123456.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec / 1000) / 1e6;
}

}  // namespace

// The two clocks are read one after the other, so two calls can differ slightly. Example: now
// 1700000000.5 and sinceBoot 3600.25 give 1699996400.25.
double Clock::bootTime() const {
  double boot = sinceBoot();
  if (boot < 0) return -1;
  return now() - boot;
}

int64_t Clock::kernelBootTime() const {
  double boot = bootTime();
  if (boot < 0) return -1;
  // Rounds to the nearest second with halves away from zero, so 1699996400.5 becomes 1699996401.
  return static_cast<int64_t>(std::llround(boot));
}

int64_t Clock::nowSeconds() const { return static_cast<int64_t>(std::floor(now())); }

// Uses floor as nowSeconds does, so -0.0005 s gives -1 ms rather than 0.
int64_t Clock::nowMilliseconds() const { return static_cast<int64_t>(std::floor(now() * 1000.0)); }

std::shared_ptr<Clock> Clock::system() {
  static const auto* const systemClock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return *systemClock;
}

std::shared_ptr<Clock> Clock::current() {
  // The flag is only a shortcut. The slot is read again under the lock, so if setCurrent(nullptr)
  // ran in between, the empty slot falls through to the system clock.
  if (g_injected.load(std::memory_order_acquire)) {
    std::lock_guard lock(currentMutex());
    if (currentSlot()) return currentSlot();
  }
  return system();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(currentMutex());
  currentSlot() = std::move(clock);
  // The flag is stored while the lock is still held, so it always agrees with the slot for any
  // reader that then takes the lock.
  g_injected.store(currentSlot() != nullptr, std::memory_order_release);
}

double SystemClock::now() const { return readClock(CLOCK_REALTIME); }

double SystemClock::monotonic() const { return readClock(CLOCK_MONOTONIC); }

double SystemClock::sinceBoot() const { return readClock(CLOCK_BOOTTIME); }

int64_t SystemClock::kernelBootTime() const {
  // Scans for the first line that parses as "btime N". If the file cannot be opened or no line
  // matches, the base class rounding of bootTime() is used instead.
  std::FILE* file = std::fopen("/proc/stat", "re");
  if (file == nullptr) return Clock::kernelBootTime();
  char line[512];
  long long seconds = -1;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::sscanf(line, "btime %lld", &seconds) == 1) break;
  }
  std::fclose(file);
  return seconds >= 0 ? static_cast<int64_t>(seconds) : Clock::kernelBootTime();
}

// Wall and boot readings are kept as offsets from monotonic time, so one change to m_monotonic
// moves all three. With the defaults the wall offset is 1700000000 - 1000 and the boot offset is
// 3600, so sinceBoot starts at 4600.
VirtualClock::VirtualClock(double wallSeconds, double monotonicSeconds)
    : m_monotonic(monotonicSeconds),
      m_wallOffset(wallSeconds - monotonicSeconds),
      m_bootOffset(kDefaultSinceBoot - kDefaultMonotonic) {}

double VirtualClock::now() const {
  std::lock_guard lock(m_mutex);
  return m_monotonic + m_wallOffset;
}

double VirtualClock::monotonic() const {
  std::lock_guard lock(m_mutex);
  return m_monotonic;
}

double VirtualClock::sinceBoot() const {
  std::lock_guard lock(m_mutex);
  return m_bootKnown ? m_monotonic + m_bootOffset : -1;
}

// Only the offset changes, so later advances keep moving wall time forward from this new value.
void VirtualClock::setNow(double wallSeconds) {
  std::lock_guard lock(m_mutex);
  m_wallOffset = wallSeconds - m_monotonic;
}

void VirtualClock::setSinceBoot(double seconds) {
  std::lock_guard lock(m_mutex);
  // A negative value only marks boot time as unknown and keeps the old offset; a later
  // non-negative call sets a fresh one.
  m_bootKnown = seconds >= 0;
  if (m_bootKnown) m_bootOffset = seconds - m_monotonic;
}

int64_t VirtualClock::firedCount() const {
  std::lock_guard lock(m_mutex);
  return m_fired;
}

// Null is ignored and a repeated attach does nothing, so each sleeper is listed at most once and
// one detach removes it.
void VirtualClock::attach(Sleeper* sleeper) {
  if (!sleeper) return;
  std::lock_guard lock(m_mutex);
  if (std::find(m_sleepers.begin(), m_sleepers.end(), sleeper) == m_sleepers.end()) {
    m_sleepers.push_back(sleeper);
  }
}

// The caller must hold m_mutex. Entries belonging to the calling thread are ignored, so a sleeper
// that detaches itself from inside its own callback does not wait on itself.
bool VirtualClock::isBusyElsewhere(Sleeper* sleeper) const {
  const auto self = std::this_thread::get_id();
  return std::any_of(m_busy.begin(), m_busy.end(),
                     [&](const auto& entry) { return entry.first == sleeper && entry.second != self; });
}

void VirtualClock::detach(Sleeper* sleeper) {
  std::unique_lock lock(m_mutex);
  // Removing the sleeper first stops callSleeper from starting new calls into it; only calls
  // already running are waited for.
  m_sleepers.erase(std::remove(m_sleepers.begin(), m_sleepers.end(), sleeper), m_sleepers.end());
  // A callback into it may be running on the advancing thread: wait for it.
  m_idle.wait(lock, [&] { return !isBusyElsewhere(sleeper); });
}

template <typename Fn>
bool VirtualClock::callSleeper(Sleeper* sleeper, Fn&& fn) {
  // The membership check and the busy mark share one lock, so a concurrent detach either waits for
  // this call or has already removed the sleeper and fn never runs.
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard lock(m_mutex);
    if (std::find(m_sleepers.begin(), m_sleepers.end(), sleeper) == m_sleepers.end()) return false;
    m_busy.emplace_back(sleeper, self);
  }
  // This guard removes exactly one matching (sleeper, thread) entry and wakes detach waiters even
  // if fn throws; nested calls on one thread add one entry each.
  struct Release {
    VirtualClock* clock;
    Sleeper* sleeper;
    std::thread::id self;
    ~Release() {
      std::lock_guard lock(clock->m_mutex);
      auto it = std::find(clock->m_busy.begin(), clock->m_busy.end(), std::make_pair(sleeper, self));
      if (it != clock->m_busy.end()) clock->m_busy.erase(it);
      clock->m_idle.notify_all();
    }
  } release{this, sleeper, self};
  fn(sleeper);
  return true;
}

std::optional<double> VirtualClock::nextDeadline() {
  // The list is copied so that sleepers are queried without the lock; a sleeper detached meanwhile
  // is skipped by callSleeper.
  std::vector<Sleeper*> sleepers;
  {
    std::lock_guard lock(m_mutex);
    sleepers = m_sleepers;
  }
  std::optional<double> earliest;
  for (Sleeper* sleeper : sleepers) {
    std::optional<double> deadline;
    if (!callSleeper(sleeper, [&](Sleeper* s) { deadline = s->nextDeadline(); })) continue;
    if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
  }
  return earliest;
}

void VirtualClock::advance(double seconds) {
  // The mutex is recursive, so a sleeper may call advance() on this same thread from fireDue,
  // while other threads wait.
  std::lock_guard advancing(m_advanceMutex);
  if (!(seconds > 0)) seconds = 0;  // also catches NaN
  double target;
  {
    std::lock_guard lock(m_mutex);
    // The target is fixed once, at the start; deadlines after it are left for a later advance.
    target = m_monotonic + seconds;
  }
  // Each pass fires one sleeper: the one with the smallest deadline not past the target, with ties
  // going to the earliest attached. Deadlines are re-read on every pass, so a deadline added while
  // firing is honoured.
  for (int steps = 0; steps < kMaxStepsPerAdvance; ++steps) {
    std::vector<Sleeper*> sleepers;
    {
      std::lock_guard lock(m_mutex);
      sleepers = m_sleepers;
    }
    Sleeper* earliest = nullptr;
    double when = std::numeric_limits<double>::infinity();
    for (Sleeper* sleeper : sleepers) {
      std::optional<double> deadline;
      if (!callSleeper(sleeper, [&](Sleeper* s) { deadline = s->nextDeadline(); })) continue;
      if (deadline && *deadline <= target && *deadline < when) {
        when = *deadline;
        earliest = sleeper;
      }
    }
    if (!earliest) break;
    double at;
    {
      std::lock_guard lock(m_mutex);
      // Time never moves backwards: a deadline of 5 when monotonic time is already 10 fires at 10.
      if (when > m_monotonic) m_monotonic = when;  // overdue deadlines fire "now"
      at = m_monotonic;
      ++m_fired;
    }
    // If the chosen sleeper was detached after it was picked, callSleeper skips it, but the firing
    // has already been counted.
    callSleeper(earliest, [&](Sleeper* s) { s->fireDue(at); });
  }
  std::lock_guard lock(m_mutex);
  // The clock ends at the target unless a nested advance has already moved it further.
  if (target > m_monotonic) m_monotonic = target;
}

}  // namespace platform
