/*
 * Runs the downloader once per item to learn its title and thumbnail address, starting at most
 * kMaxRunning runs at a time from a queue of waiting items. Each run's standard output is kept in
 * a shared box up to a byte limit. When the run ends, that text goes to the main queue, where the
 * running count drops, the next waiting items start and answer is called. readTitleAnswer then
 * splits such output into a title and a thumbnail address.
 */
#include "Tavix_YouTube/engine/internal/TitleQueries.h"

#include <mutex>
#include <vector>

#include "Tavix_YouTube/engine/internal/AppBundle.h"
#include "Tavix_YouTube/engine/internal/ChildProcesses.h"
#include "Tavix_YouTube/engine/internal/DownloadCommand.h"
#include "Tavix_YouTube/engine/internal/TextLines.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Console.h"
#include "platform/text/Unicode.h"

namespace tavix::engine_internal {

std::shared_ptr<TitleQueries> TitleQueries::create(std::shared_ptr<ChildProcesses> children, Answer answer) {
  return std::shared_ptr<TitleQueries>(new TitleQueries(std::move(children), std::move(answer)));
}

TitleQueries::TitleQueries(std::shared_ptr<ChildProcesses> children, Answer answer)
    : m_children(std::move(children)), m_answer(std::move(answer)) {}

void TitleQueries::add(std::shared_ptr<DownloadItem> item) {
  m_waiting.push_back(std::move(item));
  startWaiting();
}

void TitleQueries::startWaiting() {
  // A launch that finds no downloader or fails does not raise m_running, so the loop moves on to
  // the next waiting item.
  while (m_running < kMaxRunning && !m_waiting.empty()) {
    std::shared_ptr<DownloadItem> item = std::move(m_waiting.front());
    m_waiting.pop_front();
    launch(item);
  }
}

void TitleQueries::launch(const std::shared_ptr<DownloadItem>& item) {
  std::optional<std::string> downloader = resourcePath("yt-dlp");
  // The item is dropped here, and no answer is ever given for it.
  if (!downloader) return;
  auto task = shortChildProcess(*downloader, titleQueryArguments(item->url.get()), platform::Task::Output::inherit);
  // The query yields the processor to the downloads it runs beside.
  task->setNiceIncrement(kNiceIncrement);
  struct Box {
    std::mutex mutex;
    std::string bytes;  // the first kMaxAnswerBytes at most
    bool cut = false;   // the rest is dropped
  };
  // The stdout handler and the termination handler share this box, with the mutex guarding bytes
  // and cut between them.
  auto box = std::make_shared<Box>();
  task->setStdoutHandler([box](std::string_view bytes) {
    std::lock_guard lock(box->mutex);
    if (box->cut) return;
    // Room is never negative, since bytes never grows past kMaxAnswerBytes. For example, with
    // 65530 bytes kept and 10 arriving, room is 6: six bytes are appended and the seventh is kept
    // just long enough to show whether the cut falls inside a character.
    const size_t room = kMaxAnswerBytes - box->bytes.size();
    box->bytes.append(bytes.substr(0, room));
    if (bytes.size() <= room) return;
    // Cut between two characters (the first byte cut off tells): a cut
    // inside one would make the whole answer ill-formed.
    box->cut = true;
    box->bytes.push_back(bytes[room]);
    box->bytes.resize(codePointPrefixLength(box->bytes, kMaxAnswerBytes));
  });
  // A weak reference, so a query still running does not keep the TitleQueries alive.
  std::weak_ptr<TitleQueries> weak = weak_from_this();
  // The handler holds the task until its end: nothing else keeps the query.
  task->setTerminationHandler([weak, item, box, task](platform::Task& ended) {
    const int status = ended.terminationStatus();
    std::string output;
    {
      std::lock_guard lock(box->mutex);
      output = std::move(box->bytes);
    }
    platform::mainQueue().async([weak, item, status, output = std::move(output), task] {
      // Clearing the handler drops its reference to the box.
      task->setStdoutHandler(nullptr);
      if (auto self = weak.lock()) {
        self->m_running -= 1;
        self->startWaiting();
        self->m_answer(item, status, output);
      }
    });
  });
  // On failure, both handlers are cleared so that the task they capture is released, and m_running
  // is left unchanged.
  if (std::optional<platform::Error> error = m_children->launch(task)) {
    task->setStdoutHandler(nullptr);
    task->setTerminationHandler(nullptr);
    platform::console::line("⚠️ Failed to get real title: " + error->localizedDescription());
    return;
  }
  m_running += 1;
}

std::optional<TitleAnswer> readTitleAnswer(std::string_view output, std::string_view fallbackTitle) {
  // Output that is not valid UTF-8 becomes empty text, which gives one empty first line and so no
  // answer.
  const std::string_view text = platform::Unicode::isValidUtf8(output) ? output : std::string_view();
  const std::vector<std::string_view> lines = splitLines(text);
  if (lines.empty() || lines[0].empty()) return std::nullopt;
  TitleAnswer answer;
  // Trimming before the cut keeps leading blanks from using up the byte limit, and trimming again
  // removes blanks the cut leaves at the end.
  std::string title = trimmed(characterPrefixWithin(trimmed(lines[0]), TitleQueries::kMaxTitleBytes));
  // An empty title (a line of blanks) is no title either.
  if (!title.empty() && !contains(fallbackTitle, characterPrefix(title, 10))) answer.title = std::move(title);
  if (lines.size() > 1 && !lines[1].empty()) answer.thumbnail = trimmed(lines[1]);
  return answer;
}

}  // namespace tavix::engine_internal
