/*
 * Turns Qt signals and event filters into the platform application's life-cycle calls. The
 * constructor sends Qt's state changes to update() and its quit to terminate(). watchWindow()
 * filters one window's events, and scheduleFinishLaunching() filters the whole application's,
 * until a paint is seen. eventFilter() serves both. The first paint and the timeout may both call
 * finishLaunching(), but only the first call launches.
 */
#include "Tavix_YouTube/app/QtApplicationLifecycle.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>

QtApplicationLifecycle::QtApplicationLifecycle(std::shared_ptr<platform::Application> application, QObject* parent)
    : QObject(parent), m_application(std::move(application)) {
  connect(qApp, &QGuiApplication::applicationStateChanged, this, &QtApplicationLifecycle::update);
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_application->terminate(); });
}

void QtApplicationLifecycle::watchWindow(QWidget* window) {
  // Only one window feeds update() at a time; QPointer turns the field null if that window is
  // destroyed.
  if (m_window) m_window->removeEventFilter(this);
  m_window = window;
  if (m_window) m_window->installEventFilter(this);
}

void QtApplicationLifecycle::scheduleFinishLaunching(QWidget* firstFrameWindow) {
  m_firstFrameWindow = firstFrameWindow;
  m_awaitingFirstFrame = true;
  // The filter sits on the whole application because paints arrive at the window's child widgets
  // as well, which the isAncestorOf test accepts.
  qApp->installEventFilter(this);
  // If a paint has already finished the launch, this timeout call finds hasFinishedLaunching()
  // true and does nothing.
  QTimer::singleShot(kFirstFrameWaitMilliseconds, this, [this] { finishLaunching(); });
}

bool QtApplicationLifecycle::eventFilter(QObject* watched, QEvent* event) {
  if (m_awaitingFirstFrame && event->type() == QEvent::Paint && m_firstFrameWindow) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && (widget == m_firstFrameWindow || m_firstFrameWindow->isAncestorOf(widget))) {
      stopAwaitingFirstFrame();
      // The frame is flushed at the end of the paint pass that holds this
      // paint: the next turn of the event loop comes after it.
      QTimer::singleShot(0, this, [this] { finishLaunching(); });
    }
  }
  if (watched == m_window) {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
        update();
        break;
      default:
        break;
    }
  }
  // The base filter returns false, so events are only observed, never consumed.
  return QObject::eventFilter(watched, event);
}

void QtApplicationLifecycle::stopAwaitingFirstFrame() {
  if (!m_awaitingFirstFrame) return;
  m_awaitingFirstFrame = false;
  qApp->removeEventFilter(this);
  m_firstFrameWindow = nullptr;
}

void QtApplicationLifecycle::finishLaunching() {
  stopAwaitingFirstFrame();
  if (m_application->hasFinishedLaunching()) return;
  m_application->finishLaunching();
  update();
}

void QtApplicationLifecycle::update() {
  const Qt::ApplicationState state = QGuiApplication::applicationState();
  // With no watched window, or a destroyed one, only Qt's application state decides.
  const bool windowGone = m_window && (!m_window->isVisible() || m_window->isMinimized());
  if (windowGone || state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended) {
    m_application->enterBackground();
    return;
  }
  m_application->enterForeground();
  if (state == Qt::ApplicationActive) {
    m_application->becomeActive();
  } else {
    m_application->resignActive();  // does nothing unless it was active
  }
}
