/*
 * Tracks whether a widget's window can actually be seen and emits changed(bool) only when the
 * answer flips. It filters events of the widget, of its top-level widget and of that top-level's
 * QWindow, and moves the filters on Show and WinIdChange. Under X11 it also asks the server for
 * visibility events on the native window and keeps a covered flag from them and from expose
 * events. evaluate combines all of these.
 */
#include "Tavix_YouTube/ui/WindowVisibility.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <cstdlib>

#if defined(TAVIX_WITH_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace {

#if defined(TAVIX_WITH_XCB)
xcb_connection_t* x11Connection() {
  // Yields null without a GUI application or when the platform is not X11, so callers skip the X
  // selection.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// Adds visibility changes to the events this client hears of `window`,
// keeping the ones the toolkit selected.
void selectVisibilityEvents(xcb_connection_t* connection, xcb_window_t window) {
  // The current mask is read first so the visibility bit is added to the toolkit's selection
  // rather than replacing it; a failed reply selects nothing.
  xcb_get_window_attributes_reply_t* reply =
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
  if (reply == nullptr) return;
  const uint32_t mask = reply->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
  std::free(reply);
  xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
  // The flush sends the change now rather than with the next batch of requests.
  xcb_flush(connection);
}
#endif

}  // namespace

WindowVisibility::WindowVisibility(QWidget* widget) : QObject(widget), m_widget(widget) {
  // Only the widget is filtered at first; attach adds the top-level widget and its window once
  // they are known.
  m_widget->installEventFilter(this);
  QCoreApplication::instance()->installNativeEventFilter(this);
}

void WindowVisibility::attach() {
  QWidget* topLevel = m_widget->window();
  if (topLevel != m_topLevel) {
    if (m_topLevel) m_topLevel->removeEventFilter(this);
    m_topLevel = topLevel;
    m_topLevel->installEventFilter(this);
  }
  QWindow* window = m_topLevel->windowHandle();
  if (window != m_window) {
    if (m_window) m_window->removeEventFilter(this);
    m_window = window;
    if (m_window) m_window->installEventFilter(this);
    // A new native window starts uncovered, because the covered flag described the previous
    // window.
    setCovered(false);
  }
#if defined(TAVIX_WITH_XCB)
  // The selection is repeated only for a window id not yet selected; a non-zero m_selectedWindow
  // also switches on nativeEventFilter.
  if (m_window && QGuiApplication::platformName() == QLatin1String("xcb") && m_window->winId() != m_selectedWindow) {
    if (xcb_connection_t* connection = x11Connection()) {
      m_selectedWindow = m_window->winId();
      selectVisibilityEvents(connection, xcb_window_t(m_selectedWindow));
    }
  }
#endif
}

bool WindowVisibility::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::WinIdChange:
      attach();
      evaluate();
      break;
    case QEvent::Hide:
    case QEvent::WindowStateChange:
      evaluate();
      break;
    case QEvent::Expose:
      evaluate();
      break;
    default:
      break;
  }
  // Events are only observed, never consumed.
  return false;
}

bool WindowVisibility::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#if defined(TAVIX_WITH_XCB)
  if (m_selectedWindow == 0 || eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // Both are taken here, in the order the server sent them: the toolkit
  // delivers its expose events later, after the visibility events that
  // followed them, so an expose from before a window was covered would
  // uncover it again.
  switch (event->response_type & 0x7f) {
    case XCB_VISIBILITY_NOTIFY: {
      const auto* visibility = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
      if (visibility->window == xcb_window_t(m_selectedWindow)) {
        // Only fully obscured counts as covered; partly obscured or unobscured clears it.
        setCovered(visibility->state == XCB_VISIBILITY_FULLY_OBSCURED);
      }
      break;
    }
    case XCB_EXPOSE:
      // Something of the window is to be drawn: it is not covered (anymore).
      if (reinterpret_cast<const xcb_expose_event_t*>(event)->window == xcb_window_t(m_selectedWindow)) {
        setCovered(false);
      }
      break;
    default:
      break;
  }
#else
  Q_UNUSED(eventType);
  Q_UNUSED(message);
#endif
  return false;
}

void WindowVisibility::setCovered(bool covered) {
  // Only a real change re-evaluates, so repeated reports of the same state emit nothing.
  if (covered == m_covered) return;
  m_covered = covered;
  evaluate();
}

void WindowVisibility::evaluate() {
  // Without a top-level widget the window is not visible; a missing QWindow is treated as exposed.
  const bool visible = m_widget->isVisible() && m_topLevel && !m_topLevel->isMinimized() &&
                       (!m_window || m_window->isExposed()) && !m_covered;
  if (visible == m_visible) return;
  m_visible = visible;
  emit changed(visible);
}
