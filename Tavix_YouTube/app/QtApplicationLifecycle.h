// QtApplicationLifecycle: turns the Qt application's state and its window's
// into the platform application's life-cycle events: finishLaunching() once
// the window's first frame is painted, terminate() when Qt is about to quit,
// and in between one of three states, re-evaluated whenever Qt's application
// state or the watched window's changes:
//   background  the window is minimized or hidden, or Qt reports the
//               application hidden or suspended (where the platform says
//               so, a locked screen among them): enterBackground();
//   active      otherwise, when Qt reports the application active:
//               enterForeground(), then becomeActive();
//   inactive    otherwise: enterForeground(), then resignActive().
// The platform application keeps the order of each step (resigning before
// the background, the foreground before becoming active) and ignores the
// steps that change nothing; it calls its delegate and posts the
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

  // The window whose minimizing and hiding is the application's background.
  void watchWindow(QWidget* window);
  // Queues did-finish-launching for the turn of the event loop after
  // `firstFrameWindow`'s first painted frame (what the delegate starts on the
  // main thread then waits for the window, not the window for it), or after
  // kFirstFrameWaitMilliseconds when no frame comes; then the state the
  // application is in at that moment.
  void scheduleFinishLaunching(QWidget* firstFrameWindow);

  static constexpr int kFirstFrameWaitMilliseconds = 1000;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void update();
  void finishLaunching();
  void stopAwaitingFirstFrame();

  std::shared_ptr<platform::Application> m_application;
  QPointer<QWidget> m_window;            // watched for the background
  QPointer<QWidget> m_firstFrameWindow;  // whose first frame is awaited
  bool m_awaitingFirstFrame = false;
};
