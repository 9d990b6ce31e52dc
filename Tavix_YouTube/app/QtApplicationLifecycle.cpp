#include "Tavix_YouTube/app/QtApplicationLifecycle.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>

QtApplicationLifecycle::QtApplicationLifecycle(std::shared_ptr<platform::Application> application, QObject* parent)
    : QObject(parent), m_application(std::move(application)) {
  connect(qApp, &QGuiApplication::applicationStateChanged, this, &QtApplicationLifecycle::applicationStateChanged);
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_application->terminate(); });
}

void QtApplicationLifecycle::scheduleFinishLaunching(QWidget* window) {
  m_window = window;
  qApp->installEventFilter(this);
  QTimer::singleShot(kFirstFrameWaitMilliseconds, this, [this] { finishLaunching(); });
}

bool QtApplicationLifecycle::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && m_window) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && (widget == m_window || m_window->isAncestorOf(widget))) {
      qApp->removeEventFilter(this);
      m_window = nullptr;
      // The frame is flushed at the end of the paint pass that holds this
      // paint: the next turn of the event loop comes after it.
      QTimer::singleShot(0, this, [this] { finishLaunching(); });
    }
  }
  return QObject::eventFilter(watched, event);
}

void QtApplicationLifecycle::finishLaunching() {
  qApp->removeEventFilter(this);
  m_window = nullptr;
  if (m_application->hasFinishedLaunching()) return;
  m_application->finishLaunching();
  if (QGuiApplication::applicationState() == Qt::ApplicationActive) m_application->becomeActive();
}

void QtApplicationLifecycle::applicationStateChanged(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) {
    m_application->becomeActive();
  } else {
    m_application->resignActive();  // does nothing unless it was active
  }
}
