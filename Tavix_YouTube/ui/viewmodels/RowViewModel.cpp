/*
 * Presents one shared download item as a list row: title, colours, icon, status texts, progress
 * bar and buttons. Each value is read from the item's fields on every call, so nothing is cached.
 * Row actions arrive through run, which dispatches on RowAction. Each action logs its analytics
 * event by eventName before acting on the item. Cancel and remove also call the onRemove callback
 * when one is set.
 */
#include "Tavix_YouTube/ui/viewmodels/RowViewModel.h"

#include <cmath>

#include "Tavix_YouTube/ui/viewmodels/MyAnalytics.h"
#include "Tavix_YouTube/ui/viewmodels/WebAddress.h"
#include "platform/app/Workspace.h"

namespace tavix {

RowViewModel::RowViewModel(std::shared_ptr<DownloadItem> item, std::function<void()> onRemove)
    : m_item(std::move(item)), m_onRemove(std::move(onRemove)) {}

bool RowViewModel::isDownloading() const { return m_item->status.get() == DownloadStatus::downloading; }
bool RowViewModel::isPaused() const { return m_item->status.get() == DownloadStatus::paused; }
bool RowViewModel::isCompleted() const { return m_item->status.get() == DownloadStatus::completed; }

// An empty display title means the row falls back to the address, drawn in cyan.
bool RowViewModel::titleIsAddress() const { return m_item->displayTitle.get().empty(); }

// This is broader than titleIsAddress: it is also true when the title is set but equals the
// address, though titleText and titleColor react only to the empty case.
bool RowViewModel::titleShowsAddress() const {
  return titleIsAddress() || m_item->displayTitle.get() == m_item->url.get();
}

std::string RowViewModel::titleText() const {
  return titleIsAddress() ? m_item->url.get() : m_item->displayTitle.get();
}

SystemColor RowViewModel::titleColor() const { return titleIsAddress() ? SystemColor::Cyan : SystemColor::White; }

std::string RowViewModel::qualityBadgeText() const { return m_item->quality.get().localizedName(); }

SystemColor RowViewModel::statusColor() const {
  switch (m_item->status.get().caseValue()) {
    case DownloadStatus::Case::queued:
      return SystemColor::Orange;
    case DownloadStatus::Case::downloading:
      return SystemColor::Blue;
    case DownloadStatus::Case::paused:
      return SystemColor::Yellow;
    case DownloadStatus::Case::completed:
      return SystemColor::Green;
    case DownloadStatus::Case::failed:
      return SystemColor::Red;
    case DownloadStatus::Case::cancelled:
      return SystemColor::Gray;
  }
  // Reached only for a case value outside the listed ones.
  return SystemColor::Gray;
}

std::string RowViewModel::statusIcon() const {
  switch (m_item->status.get().caseValue()) {
    case DownloadStatus::Case::queued:
      return "clock";
    case DownloadStatus::Case::downloading:
      return "arrow.down.circle";
    case DownloadStatus::Case::paused:
      return "pause.circle.fill";
    case DownloadStatus::Case::completed:
      return "checkmark.circle.fill";
    case DownloadStatus::Case::failed:
      return "exclamationmark.triangle.fill";
    case DownloadStatus::Case::cancelled:
      return "xmark.circle.fill";
  }
  return "clock";
}

// Each text carries a number that falls 1.0, 0.8, 0.7, 0.6 in order. For example, downloading at
// 42.7% with size "12 MB" and speed "1 MB/s" gives the status name, "• 42%", "• 12 MB" and "• 1
// MB/s". When paused, the speed is dropped. When completed, the percent and size are dropped too.
std::vector<RowStatusText> RowViewModel::statusTexts() const {
  std::vector<RowStatusText> texts;
  texts.push_back({m_item->status.get().localizedName(), 1.0});
  const bool downloading = isDownloading();
  if (downloading || isPaused()) {
    const double p = m_item->progress.get();
    // The value is truncated, not rounded, so 99.9 shows 99. NaN or infinity shows 0.
    const long long percent = std::isfinite(p) ? static_cast<long long>(std::trunc(p)) : 0;
    texts.push_back({"• " + std::to_string(percent) + "%", 0.8});
  }
  const std::string size = m_item->fileSize.get();
  if (!size.empty() && !isCompleted()) texts.push_back({"• " + size, 0.7});
  const std::string speed = m_item->speed.get();
  if (!speed.empty() && downloading) texts.push_back({"• " + speed, 0.6});
  return texts;
}

std::string RowViewModel::errorText() const {
  const std::string message = m_item->errorMessage.get();
  return message.empty() ? std::string() : "• " + message;
}

bool RowViewModel::showsProgressBar() const { return isDownloading() || isPaused(); }
bool RowViewModel::progressBarActive() const { return isDownloading(); }
double RowViewModel::progress() const { return m_item->progress.get(); }
double RowViewModel::thumbnailTurn() const { return isCompleted() ? 0.0 : 10.0; }

std::vector<RowButton> RowViewModel::buttons() const {
  // cancel and remove look the same but differ in action: cancel stops the item and then removes
  // the row, while remove only removes the row.
  const RowButton cancel{"trash", SystemColor::Red, RowAction::cancel, "tooltip.removeFromList"};
  const RowButton remove{"trash", SystemColor::Red, RowAction::remove, "tooltip.removeFromList"};
  const RowButton pause{"pause.fill", SystemColor::Orange, RowAction::pause, "tooltip.pauseDownload"};
  const RowButton retry{"arrow.clockwise", SystemColor::Orange, RowAction::retry, "tooltip.retryDownload"};
  const RowButton finder{"folder", SystemColor::Cyan, RowAction::showInFinder, "tooltip.showInFinder"};
  switch (m_item->status.get().caseValue()) {
    case DownloadStatus::Case::queued:
      return {cancel};
    case DownloadStatus::Case::downloading:
      return {pause, cancel};
    case DownloadStatus::Case::paused:
      // A paused row resumes through retry, since there is no separate resume action.
      return {retry, cancel};
    case DownloadStatus::Case::completed:
      return {finder, remove};
    case DownloadStatus::Case::failed:
    case DownloadStatus::Case::cancelled:
      return {retry, remove};
  }
  return {};
}

std::string RowViewModel::eventName(RowAction action) {
  switch (action) {
    case RowAction::pause:
      return "download_pause";
    case RowAction::cancel:
      return "download_cancel";
    case RowAction::remove:
      return "download_remove";
    case RowAction::retry:
      return "download_retry";
    case RowAction::showInFinder:
      return "open_finder";
  }
  return {};
}

void RowViewModel::run(RowAction action) {
  switch (action) {
    case RowAction::pause:
      return pauseDownload();
    case RowAction::cancel:
      return cancelDownload();
    case RowAction::remove:
      return removeFromList();
    case RowAction::retry:
      return retryDownload();
    case RowAction::showInFinder:
      return showInFinder();
  }
}

void RowViewModel::pauseDownload() {
  MyAnalytics::logEvent(eventName(RowAction::pause));
  m_item->pause();
}

void RowViewModel::cancelDownload() {
  MyAnalytics::logEvent(eventName(RowAction::cancel));
  // The item is cancelled before the row is dropped through the callback.
  m_item->cancel();
  if (m_onRemove) m_onRemove();
}

void RowViewModel::removeFromList() {
  MyAnalytics::logEvent(eventName(RowAction::remove));
  if (m_onRemove) m_onRemove();
}

void RowViewModel::retryDownload() {
  MyAnalytics::logEvent(eventName(RowAction::retry));
  m_item->retry();
}

void RowViewModel::showInFinder() {
  MyAnalytics::logEvent(eventName(RowAction::showInFinder));
  m_item->showInFinder();
}

// This is not a RowAction, so neither buttons nor run reaches it. It logs its own event name.
void RowViewModel::openInBrowser() {
  MyAnalytics::logEvent("url_click");
  openWebAddress(m_item->url.get());
}

}  // namespace tavix
