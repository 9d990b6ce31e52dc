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
  if (m_window) m_window->removeEventFilter(this);
  m_window = window;
  if (m_window) m_window->installEventFilter(this);
}

void QtApplicationLifecycle::scheduleFinishLaunching() {
  QTimer::singleShot(0, this, [this] {
    m_application->finishLaunching();
    update();
  });
}

bool QtApplicationLifecycle::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_window) {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange: update(); break;
      default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void QtApplicationLifecycle::update() {
  const Qt::ApplicationState state = QGuiApplication::applicationState();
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
