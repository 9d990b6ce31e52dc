// DownloadQueueView: the download manager's list on the main screen. Hidden
// while the list is empty; otherwise a header (title, plural count, clear
// button from 2 items) and a scrolling list of rows, newest first, with a
// 1-pixel bottom marker after the oldest row and a round scroll button
// (from 4 items, while the marker is out of view) that posts
// "scrollToBottom"; the list scrolls the marker into view (0.8 s) on that
// notification. The view follows every change of the list (queued to the
// next turn of the event loop, so a row may remove itself from its own
// click handler).
//
// The list is never shorter than its tallest row (the window's minimum
// height follows) and reaches the queue's bottom; the scroll button floats
// over the list, centred, kScrollButtonBottomPadding above its bottom edge.
//
// GUI thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "Tavix_YouTube/ui/viewmodels/QueueViewModel.h"
#include "platform/observable/Cancellable.h"

class DownloadItemView;
class QVBoxLayout;

class DownloadQueueView : public QWidget {
  Q_OBJECT
 public:
  // Room between the scroll button and the list's bottom edge.
  static constexpr int kScrollButtonBottomPadding = 20;

  explicit DownloadQueueView(std::shared_ptr<tavix::DownloadManager> manager, QWidget* parent = nullptr);
  ~DownloadQueueView() override;

  tavix::QueueViewModel& model() { return m_model; }
  void refresh();

  // The parts are made when the queue first shows, or when first asked for.
  QWidget* header() { return build(), m_header; }
  QLabel* titleLabel() { return build(), m_title; }
  QLabel* countLabel() { return build(), m_count; }
  QPushButton* clearButton() { return build(), m_clear; }
  QToolButton* scrollButton() { return build(), m_scrollButton; }
  QScrollArea* scrollArea() { return build(), m_scroll; }
  QWidget* bottomMarker() { return build(), m_marker; }
  // Rows top to bottom (newest first).
  std::vector<DownloadItemView*> rows() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // isNearBottom follows the list's appearance events: the oldest item's row
  // and the marker after it each set it to true when they come into view and
  // to false when they leave it.
  void build();
  bool built() const { return m_header != nullptr; }
  void updateNearBottom();
  bool inView(const QWidget* widget) const;
  void updateListMinimum();
  void scrollToBottom();

  tavix::QueueViewModel m_model;
  QWidget* m_header = nullptr;
  QLabel* m_title = nullptr;
  QLabel* m_count = nullptr;
  QPushButton* m_clear = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_listContent = nullptr;
  QVBoxLayout* m_listLayout = nullptr;
  QWidget* m_marker = nullptr;
  QToolButton* m_scrollButton = nullptr;
  std::map<std::string, DownloadItemView*> m_rows;  // by item id
  // What was in view at the last check: the row of the oldest item and the marker.
  QPointer<DownloadItemView> m_lastRow;
  bool m_lastRowInView = false;
  bool m_markerInView = false;
  bool m_refreshQueued = false;
  platform::Cancellable m_subscription;
  platform::Cancellable m_scrollObserver;
};
