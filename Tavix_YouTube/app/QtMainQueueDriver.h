// QtMainQueueDriver: drives the platform main queue from the Qt event loop.
// wakeUp() (any thread) posts a queued call to the GUI thread that drains the
// main queue, so main-queue work runs on the Qt GUI thread between events.
// The main queue itself coalesces wake-ups and catches what a task throws.
//
// The event loop also serves the main queue's wait source (the HTTP
// engine's answers for main-queue completions): each time before it blocks
// it asks MainQueue::eventLoopWillWait() for a descriptor, watches it while
// it blocks, and once woken (by that descriptor or anything else) lets the
// source do what came (MainQueue::eventLoopAwake), so that such an answer is
// read on the GUI thread instead of waking the transfer thread to hand it
// over; the completions that work queues run right after it.
//
// install() creates the driver on the GUI thread and sets it as the main
// queue's driver; uninstall() (or destruction of the returned guard) removes
// it before the Qt objects go away.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

#include "platform/dispatch/MainQueue.h"

class QtMainQueueDriver : public platform::MainQueueDriver {
 public:
  QtMainQueueDriver();
  ~QtMainQueueDriver() override;
  void wakeUp() override;
  bool servesWaitSource() const override { return m_servesWaitSource; }

  static std::shared_ptr<QtMainQueueDriver> install();
  static void uninstall();

 private:
  void aboutToBlock();
  // Ends the turn the loop took to block, if it did: the source takes what
  // came; the tasks that queued are drained here, or in a drain posted now.
  void endTurn(bool drainHere);

  std::unique_ptr<QObject> m_context;        // lives on the GUI thread; receives the queued calls
  bool m_servesWaitSource = false;           // the GUI thread's event dispatcher says when it blocks
  std::unique_ptr<QSocketNotifier> m_watch;  // the wait source's descriptor
  bool m_turn = false;                       // the loop blocks, or blocked, with the source's turn
};
