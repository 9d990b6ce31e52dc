#include "Tavix_YouTube/app/QtMainQueueDriver.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>

QtMainQueueDriver::QtMainQueueDriver() : m_context(std::make_unique<QObject>()) {
  // Made on the GUI thread: its dispatcher is the event loop's.
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (!dispatcher) return;
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, m_context.get(), [this] { aboutToBlock(); });
  QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, m_context.get(), [this] { endTurn(false); });
  m_servesWaitSource = true;
}

QtMainQueueDriver::~QtMainQueueDriver() = default;

void QtMainQueueDriver::wakeUp() {
  QMetaObject::invokeMethod(
      m_context.get(), [] { platform::MainQueue::drain(); }, Qt::QueuedConnection);
}

void QtMainQueueDriver::aboutToBlock() {
  const int descriptor = platform::MainQueue::eventLoopWillWait();
  if (descriptor < 0) return;
  if (!m_watch || m_watch->socket() != descriptor) {
    m_watch = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    // The dispatcher delivers the descriptor's readiness before it says it is
    // awake: what came is taken then, and the tasks it queued run at once, as
    // any socket notifier's work runs.
    QObject::connect(m_watch.get(), &QSocketNotifier::activated, m_context.get(), [this] { endTurn(true); });
  }
  m_watch->setEnabled(true);
  m_turn = true;
}

void QtMainQueueDriver::endTurn(bool drainHere) {
  if (!m_turn) return;
  m_turn = false;
  m_watch->setEnabled(false);
  if (!platform::MainQueue::eventLoopAwake()) return;
  if (drainHere) {
    platform::MainQueue::drain();
  } else {
    wakeUp();
  }
}

std::shared_ptr<QtMainQueueDriver> QtMainQueueDriver::install() {
  auto driver = std::make_shared<QtMainQueueDriver>();
  platform::MainQueue::setDriver(driver);
  return driver;
}

void QtMainQueueDriver::uninstall() { platform::MainQueue::setDriver(nullptr); }
