/*
 * Runs one block once, after a delay, on a dispatch queue. runAfterDelay cancels whatever is
 * pending, then stores the new timer and its due time under the mutex. The timer's callback holds
 * the alarm only weakly, so the block of a destroyed alarm does not run. On firing, fire clears
 * the pending state before calling the block, so the block may schedule the alarm again.
 */
#include "measurement/base/APMAlarm.h"

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/internal/APMBaseSupport.h"
#include "platform/time/Clock.h"

std::shared_ptr<APMAlarm> APMAlarm::initWithDispatchQueue(platform::DispatchQueue queue, const std::string& name) {
  // An empty name becomes "Timer" in every log line of this alarm.
  return std::shared_ptr<APMAlarm>(new APMAlarm(std::move(queue), name.empty() ? std::string("Timer") : name));
}

APMAlarm::APMAlarm(platform::DispatchQueue queue, std::string name)
    : m_queue(std::move(queue)), m_name(std::move(name)) {}

APMAlarm::~APMAlarm() { cancel(); }

void APMAlarm::runAfterDelay(double delay, std::function<void()> block) {
  if (!block) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 2000, m_name + " tried to schedule an empty block");
    return;
  }
  cancel();
  std::weak_ptr<APMAlarm> weak = weak_from_this();
  auto timer = std::make_unique<platform::Timer>(m_queue, delay, 0, [weak, block = std::move(block)] {
    // The alarm stays alive until its block has run.
    if (std::shared_ptr<APMAlarm> alarm = weak.lock()) alarm->fire(block);
  });
  {
    std::lock_guard lock(m_mutex);
    m_scheduledTimestamp = platform::Clock::current()->now() + delay;
    m_timer = std::move(timer);
    m_timer->start();
  }
  monitor()->logWithLevel(APMLogLevel::Debug, 2002, m_name + " scheduled to fire in approx. (s)", delay);
}

void APMAlarm::fire(const std::function<void()>& block) {
  monitor()->logWithLevel(APMLogLevel::Debug, 2001, m_name + " fired");
  cancel();
  block();
}

void APMAlarm::cancel() {
  std::unique_ptr<platform::Timer> timer;
  {
    std::lock_guard lock(m_mutex);
    // With no due time set, it returns without logging, so the destructor and repeated cancels
    // stay quiet.
    if (!m_scheduledTimestamp) return;
    m_scheduledTimestamp.reset();
    // The timer is moved out under the lock and cancelled after the lock is released.
    timer = std::move(m_timer);
  }
  monitor()->logWithLevel(APMLogLevel::Debug, 2003, m_name + " canceled");
  if (timer) {
    timer->cancel();
  } else {
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 2004, m_name + " is not active");
  }
}

bool APMAlarm::hasActiveTimer() const {
  std::lock_guard lock(m_mutex);
  return m_timer != nullptr;
}

std::optional<double> APMAlarm::scheduledTimestamp() const {
  std::lock_guard lock(m_mutex);
  return m_scheduledTimestamp;
}
