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
// reporter asks from the main thread; published under a mutex).
#pragma once

#include <memory>
#include <mutex>

class APMPersistedConfig;
class APMSessionReporter;

class APMSessionReporting {
 public:
  explicit APMSessionReporting(std::shared_ptr<APMPersistedConfig> persistedConfig);

  // The screen-view reporter is made when launching has finished.
  static void startScreenViewReporter();
  bool isAppActive();
  bool isSessionExpiredOnWorkerQueue();
  void extendSessionOnWorkerQueue();
  void startSessionReporterOnWorkerQueue();
  void setSessionReportingEnabled(bool enabled);
  // Any thread.
  std::shared_ptr<APMSessionReporter> sessionReporter() const;

 private:
  const std::shared_ptr<APMPersistedConfig> m_persistedConfig;
  mutable std::mutex m_sessionReporterMutex;
  std::shared_ptr<APMSessionReporter> m_sessionReporter;
};
