// APMTCFConsent: the engine's TCF consent data. The start-up sequence makes
// the TCF client, which sets the consent from the stored TCF data at once;
// the data is read again before every upload, and a stored configuration
// tells it whether the app is in the DMA region.
//
// It reaches its engine through APMEngineComponents only (the settings).
//
// Threads: worker queue only; each method first checks it runs there
// (APMScheduler::checkOnWorkerQueue).
#pragma once

#include <memory>

#include "measurement/engine/internal/APMEngineComponents.h"

class APMScheduler;
class APMTCFClient;

// What the other parts ask of the TCF consent data.
class APMTCFConsentView {
 public:
  virtual ~APMTCFConsentView() = default;
  // The stored TCF data read again (before every upload).
  virtual void tcfClientSetConsentFromData() = 0;
  virtual void tcfClientSetIsDMARegion(bool isDMARegion) = 0;
};

class APMTCFConsent : public APMTCFConsentView {
 public:
  // The scheduler's worker queue is the part's: every method checks it runs there.
  APMTCFConsent(std::shared_ptr<APMScheduler> scheduler, std::unique_ptr<APMEngineComponents> engine);

  void startTCFClientOnWorkerQueue();
  void tcfClientSetConsentFromData() override;
  void tcfClientSetIsDMARegion(bool isDMARegion) override;
  // Made by the start-up sequence.
  std::shared_ptr<APMTCFClient> tcfClient() const { return m_tcfClient; }

 private:
  const std::shared_ptr<APMScheduler> m_scheduler;
  const std::unique_ptr<APMEngineComponents> m_engine;
  std::shared_ptr<APMTCFClient> m_tcfClient;
};
