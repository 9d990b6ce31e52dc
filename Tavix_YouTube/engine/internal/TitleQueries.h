// TitleQueries: the title queries of a download manager's items. A query is
// a second, short run of the downloader ("--get-title", "--get-thumbnail",
// the address) that prints the video's real title and its thumbnail's
// address.
//
// At most kMaxRunning queries run at once, each at a lower CPU priority than
// the downloads (kNiceIncrement higher), so on a busy processor the
// downloads go first; the others wait in the order they were added. A query
// takes no download slot, and neither pause nor cancel of its item ends it
// (the quit does, through ChildProcesses). Without the downloader among the
// resources a query is dropped; one that cannot be launched writes
// "⚠️ Failed to get real title: " and the reason.
//
// A query's end reaches `answer` on the main queue, with the item, the exit
// status and the standard output's first kMaxAnswerBytes (whole characters;
// the rest is read and dropped), after the next waiting query has been
// started. Nothing reaches it once the TitleQueries is gone.
//
// readTitleAnswer() reads an answer: the first line, trimmed and cut to
// kMaxTitleBytes (whole user-perceived characters), is the title, unless it
// is blank or its first ten characters are part of the address's fallback
// title; a second line that is not empty, trimmed, is the thumbnail's
// address. Output not in UTF-8 counts as empty.
//
// Main thread, made with create(); readTitleAnswer() is pure (any thread).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Tavix_YouTube/engine/DownloadItem.h"

namespace tavix::engine_internal {

class ChildProcesses;

class TitleQueries : public std::enable_shared_from_this<TitleQueries> {
 public:
  static constexpr size_t kMaxRunning = 2;
  static constexpr int kNiceIncrement = 10;
  // What is kept of an answer (a title line and a thumbnail's address), and
  // of its title: far above any real one.
  static constexpr size_t kMaxAnswerBytes = 64 * 1024;
  static constexpr size_t kMaxTitleBytes = 16 * 1024;

  using Answer = std::function<void(const std::shared_ptr<DownloadItem>& item, int status, const std::string& output)>;

  static std::shared_ptr<TitleQueries> create(std::shared_ptr<ChildProcesses> children, Answer answer);

  void add(std::shared_ptr<DownloadItem> item);
  // Queries waiting or started whose answer has not yet been handed over.
  size_t count() const { return m_running + m_waiting.size(); }

 private:
  TitleQueries(std::shared_ptr<ChildProcesses> children, Answer answer);
  void startWaiting();
  void launch(const std::shared_ptr<DownloadItem>& item);

  const std::shared_ptr<ChildProcesses> m_children;
  const Answer m_answer;
  size_t m_running = 0;
  std::deque<std::shared_ptr<DownloadItem>> m_waiting;
};

struct TitleAnswer {
  std::optional<std::string> title;
  std::optional<std::string> thumbnail;
};
// None when the output has no line or its first line is empty.
std::optional<TitleAnswer> readTitleAnswer(std::string_view output, std::string_view fallbackTitle);

}  // namespace tavix::engine_internal
