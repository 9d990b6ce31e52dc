// APMSessionReporting: the engine's screen-view and session reporters. The
// screen-view reporter is the process-wide one, made when launching has
// finished or when the session reporter starts; the session reporter is
// made by the start-up sequence (and again after a wipe-out) over the
// persisted configuration, and tells the event road whether the session
// expired.
//
// It reaches nothing of its engine: the persisted configuration is given at
// creation.
//
// Threads: worker queue, but for sessionReporter (any thread: the screen
// reporter asks from the main thread; published under a mutex) and the
// static start of the screen-view reporter. Each worker-queue method first checks it runs there
// (APMScheduler::checkOnWorkerQueue).
#pragma once

#include <memory>
#include <mutex>

class APMPersistedConfig;
class APMScheduler;
class APMSessionReporter;

// What the other parts ask of the session reporting.
class APMSessionReportingView {
 public:
  virtual ~APMSessionReportingView() = default;
  virtual bool isAppActive() = 0;
  virtual bool isSessionExpiredOnWorkerQueue() = 0;
  virtual void extendSessionOnWorkerQueue() = 0;
  // A wipe-out starts the session reporter again.
  virtual void startSessionReporterOnWorkerQueue() = 0;
  virtual void setSessionReportingEnabled(bool enabled) = 0;
  // Any thread.
  virtual std::shared_ptr<APMSessionReporter> sessionReporter() const = 0;
};

class APMSessionReporting : public APMSessionReportingView {
 public:
  // The scheduler's worker queue is the part's: every worker-queue method checks it runs there.
  APMSessionReporting(std::shared_ptr<APMPersistedConfig> persistedConfig, std::shared_ptr<APMScheduler> scheduler);

  // The screen-view reporter is made when launching has finished.
  static void startScreenViewReporter();
  bool isAppActive() override;
  bool isSessionExpiredOnWorkerQueue() override;
  void extendSessionOnWorkerQueue() override;
  void startSessionReporterOnWorkerQueue() override;
  void setSessionReportingEnabled(bool enabled) override;
  std::shared_ptr<APMSessionReporter> sessionReporter() const override;

 private:
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  const std::shared_ptr<APMScheduler> m_scheduler;
  mutable std::mutex m_sessionReporterMutex;
  // Set on the worker queue, under the mutex for the other threads.
  std::shared_ptr<APMSessionReporter> m_sessionReporter;
};
