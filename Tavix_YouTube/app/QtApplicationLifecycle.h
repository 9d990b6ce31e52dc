// QtApplicationLifecycle: turns the Qt application's state into the platform
// application's life-cycle events: finishLaunching() once the window's first
// frame is painted, becomeActive() when Qt reports the application active,
// resignActive() when it leaves that state, terminate() when Qt is about to
// quit. The platform application calls its delegate and posts the
// notifications.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "platform/app/Application.h"

class QtApplicationLifecycle : public QObject {
  Q_OBJECT
 public:
  explicit QtApplicationLifecycle(std::shared_ptr<platform::Application> application, QObject* parent = nullptr);

  // Queues did-finish-launching for the turn of the event loop after the
  // window's first painted frame (what the delegate starts on the main
  // thread then waits for the window, not the window for it), or after
  // kFirstFrameWaitMilliseconds when no frame comes; an application already
  // active then also becomes active.
  void scheduleFinishLaunching(QWidget* window);

  static constexpr int kFirstFrameWaitMilliseconds = 1000;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applicationStateChanged(Qt::ApplicationState state);
  void finishLaunching();

  std::shared_ptr<platform::Application> m_application;
  QPointer<QWidget> m_window;  // whose first frame is awaited
};
