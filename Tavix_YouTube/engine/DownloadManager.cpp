#include "Tavix_YouTube/engine/DownloadManager.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "Tavix_YouTube/engine/Utf8ChunkDecoder.h"
#include "Tavix_YouTube/engine/internal/AppBundle.h"
#include "Tavix_YouTube/engine/internal/DownloadCommand.h"
#include "Tavix_YouTube/engine/internal/DownloaderOutput.h"
#include "Tavix_YouTube/engine/internal/FileCheck.h"
#include "Tavix_YouTube/engine/internal/MediaCheck.h"
#include "Tavix_YouTube/engine/internal/TextLines.h"
#include "Tavix_YouTube/engine/internal/ThumbnailLoader.h"
#include "Tavix_YouTube/engine/internal/TitleQueries.h"
#include "Tavix_YouTube/engine/internal/WorkingFileJournal.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Console.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/StandardFolders.h"

namespace tavix {

using platform::StandardFolders;
using platform::console::line;

namespace {

// Standard-error text of one run, kept bounded (what its message needs and
// its tail): appended on the reader thread, read on the main thread when the
// run's end is handled.
class ErrorBuffer {
 public:
  void append(std::string_view text) {
    std::lock_guard lock(m_mutex);
    m_text.append(text);
  }
  std::string message(int exitStatus) const {
    std::lock_guard lock(m_mutex);
    return m_text.message(exitStatus);
  }
  std::string tail() const {
    std::lock_guard lock(m_mutex);
    return m_text.tail();
  }

 private:
  mutable std::mutex m_mutex;
  engine_internal::ErrorText m_text;
};

}  // namespace

struct DownloadManager::Run {
  uint64_t number = 0;
  std::shared_ptr<DownloadItem> item;
  std::shared_ptr<platform::Task> task;
  std::string folder;       // downloadFolder as stored when the run started
  std::string outputPath;   // the finished file's path, "~" kept
  std::string workingPath;  // what the downloader writes until it is checked, "~" kept
  std::string workingStem;  // the working name without "." and its extension
  ErrorBuffer errors;
  engine_internal::ReportLines reports;  // the duration and the kept source the downloader reported
  std::shared_ptr<engine_internal::FileCheck> check;
};

// ---------------------------------------------------------------- queue

DownloadManager::DownloadManager() : m_children(std::make_shared<engine_internal::ChildProcesses>()) {}

DownloadManager::~DownloadManager() {
  m_cancellables.clear();
  platform::NotificationCenter::defaultCenter().removeObserver(m_retryObserver);
}

std::shared_ptr<DownloadManager> DownloadManager::create() {
  std::shared_ptr<DownloadManager> manager(new DownloadManager());
  std::weak_ptr<DownloadManager> weak = manager;
  manager->m_titles = engine_internal::TitleQueries::create(
      manager->m_children, [weak](const std::shared_ptr<DownloadItem>& item, int status, const std::string& output) {
        if (auto self = weak.lock()) self->handleTitleResult(item, status, output);
      });
  manager->subscribe();
  // What managers gone before left running is ended, and what their
  // downloads left unfinished is garbage now.
  auto journal =
      std::make_shared<engine_internal::WorkingFileJournal>(engine_internal::WorkingFileJournal::defaultFolder());
  journal->removeLeftovers();
  manager->m_names.setJournal(journal);
  manager->m_children->setJournal(journal);
  return manager;
}

void DownloadManager::subscribe() {
  std::weak_ptr<DownloadManager> weak = weak_from_this();
  downloads
      .subscribe([weak](const DownloadList& next) {
        if (auto self = weak.lock()) {
          self->processQueue();
          self->listChanged(next);
        }
      })
      .store(m_cancellables);
  m_retryObserver = platform::NotificationCenter::defaultCenter().addObserver(
      DownloadItem::kRetryDownloadNotification, {}, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->processQueue();
      });
}

size_t DownloadManager::titleQueryCount() const { return m_titles->count(); }

void DownloadManager::addDownload(const std::string& url, Quality quality) {
  // The download and its title query start here: their records are written once.
  engine_internal::ChildProcesses::Batch batch(*m_children);
  std::string cleaned = cleanURL(url);
  auto item = std::make_shared<DownloadItem>(cleaned, quality);
  item->m_manager = weak_from_this();
  DownloadList list = downloads.get();
  list.push_back(item);
  downloads.set(std::move(list));
  ensureToolThenQueue(item);
}

void DownloadManager::ensureToolThenQueue(const std::shared_ptr<DownloadItem>& item) {
  if (engine_internal::resourcePath("yt-dlp")) {
    processQueue();
    fetchRealTitle(item);
  } else {
    item->status.set(DownloadStatus::failed);
    item->errorMessage.set("yt-dlp not found");
  }
}

void DownloadManager::clearCompleted() {
  const engine_internal::StatusNames names;
  DownloadList kept;
  downloads.read([&](const DownloadList& list) {
    for (const auto& item : list) {
      DownloadStatus status = item->status.get();
      if (names.equal(status, DownloadStatus::completed) || names.equal(status, DownloadStatus::failed) ||
          names.equal(status, DownloadStatus::cancelled)) {
        continue;
      }
      kept.push_back(item);
    }
  });
  downloads.set(std::move(kept));
}

void DownloadManager::removeDownload(const platform::Uuid& id) {
  DownloadList list = downloads.get();
  std::erase_if(list, [&](const auto& item) { return item->id == id; });
  downloads.set(std::move(list));
}

void DownloadManager::processQueue() {
  const size_t running = m_runs.running();
  const int freeSlots = m_runs.freeSlots();
  // One pass over the list without copying it; only the items to start are kept.
  engine_internal::RunQueue::Selection selection;
  downloads.read([&](const DownloadList& list) { selection = m_runs.select(list); });
  line("🔄 Processing queue:");
  line("   Queued items: " + std::to_string(selection.queued));
  line("   Available slots: " + std::to_string(freeSlots));
  line("   Current downloads: " + std::to_string(running));
  for (const auto& item : selection.toStart) {
    std::string title = item->videoTitle.get();
    line("   Starting download for: " + (title.empty() ? item->url.get() : title));
    startDownload(item);
  }
}

void DownloadManager::listChanged(const DownloadList& next) {
  // Delivered before the new list is stored: downloads.get() is the old one.
  if (m_names.empty()) return;
  DownloadList dropped;
  downloads.read([&](const DownloadList& old) {
    // An addition keeps every item where it was: nothing is dropped.
    if (next.size() >= old.size() && std::equal(old.begin(), old.end(), next.begin())) return;
    std::unordered_set<platform::Uuid> kept;
    kept.reserve(next.size());
    for (const auto& item : next) kept.insert(item->id);
    for (const auto& item : old) {
      if (!kept.count(item->id)) dropped.push_back(item);
    }
  });
  for (const auto& item : dropped) m_names.dropped(item->id);
}

void DownloadManager::discardWorkingFiles(const platform::Uuid& id) { m_names.discard(id); }

void DownloadManager::stopProcesses(double graceSeconds) { m_children->stopAll(graceSeconds); }

// ---------------------------------------------------------------- folder

void DownloadManager::chooseCustomFolder() {
  if (!m_folderPanel) return;
  FolderPanelOptions options;
  options.canChooseDirectories = true;
  options.canChooseFiles = false;
  options.canCreateDirectories = true;
  options.allowsMultipleSelection = false;
  options.prompt = "Выбрать папку";
  options.title = "Выбор папки для загрузок";
  std::optional<std::string> chosen = m_folderPanel->runModal(options);
  if (!chosen || chosen->empty()) return;
  // The home folder becomes "~" only as the path's leading component: in
  // "/home/ann2/x" the text "/home/ann" is no home folder.
  std::string home = StandardFolders::home();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  std::string folder = *chosen;
  if (!home.empty() && home != "/" && folder.compare(0, home.size(), home) == 0 &&
      (folder.size() == home.size() || folder[home.size()] == '/')) {
    folder = "~" + folder.substr(home.size());
  }
  downloadFolder.set(folder);
  downloadFolderDisplayName.set(platform::fs::lastPathComponent(*chosen));
}

void DownloadManager::setFolderPreset(FolderPreset preset) {
  switch (preset) {
    case FolderPreset::downloads:
      downloadFolder.set("~/Downloads");
      downloadFolderDisplayName.set("Загрузки");
      break;
    case FolderPreset::documents:
      downloadFolder.set("~/Documents");
      downloadFolderDisplayName.set("Документы");
      break;
    case FolderPreset::desktop:
      downloadFolder.set("~/Desktop");
      downloadFolderDisplayName.set("Рабочий стол");
      break;
    case FolderPreset::movies:
      downloadFolder.set("~/Movies");
      downloadFolderDisplayName.set("Фильмы");
      break;
  }
}

// ---------------------------------------------------------------- invocation

std::string DownloadManager::cleanURL(const std::string& text) {
  std::optional<std::string> cleaned = engine_internal::cleanedURL(text);
  if (!cleaned) return text;
  line("🔗 URL cleaning in DownloadManager:");
  line("   Original: " + text);
  line("   Cleaned:  " + *cleaned);
  return *cleaned;
}

std::string DownloadManager::fallbackTitle(std::string_view url) {
  return std::string(engine_internal::fallbackTitle(engine_internal::siteOf(url)));
}

std::string DownloadManager::formatSelector(std::string_view url, Quality quality) {
  const engine_internal::FormatChoice choice = engine_internal::formatChoice(url, quality);
  line(std::string(choice.announcement));
  return std::string(choice.value);
}

std::optional<std::string> DownloadManager::ffmpegResourcePath() {
  std::optional<std::string> path = engine_internal::resourcePath("ffmpeg");
  if (!path) line("❌ Не смог получить путь к executable");
  return path;
}

void DownloadManager::startDownload(const std::shared_ptr<DownloadItem>& item) {
  std::optional<std::string> downloader = engine_internal::resourcePath("yt-dlp");
  if (!downloader) {
    item->status.set(DownloadStatus::failed);
    item->errorMessage.set("yt-dlp not found");
    return;
  }
  const std::string url = item->url.get();
  if (item->videoTitle.get().empty()) {
    item->videoTitle.set(fallbackTitle(url));
    line("🔗 Starting download with fallback title: '" + item->videoTitle.get() + "'");
  }
  if (item->displayTitle.get().empty()) item->displayTitle.set(url);

  std::shared_ptr<Run> run = beginRun(item, *downloader);
  run->task->setArguments(commandLine(*run));
  run->task->setStandardOutput(platform::Task::Output::pipe);
  run->task->setStandardError(platform::Task::Output::pipe);
  run->task->setReadPace(kOutputReadPace);
  // Terminating (pause, cancel) then reaches the media tool the downloader started too.
  run->task->setOwnProcessGroup(true);
  connect(run);
  if (m_children->launch(run->task)) {
    // Nothing runs: drop the handlers (they hold the run) and free the slot.
    run->task->setStdoutHandler(nullptr);
    run->task->setStderrHandler(nullptr);
    run->task->setTerminationHandler(nullptr);
    item->status.set(DownloadStatus::failed);
    item->errorMessage.set("Failed to start download");
    m_runs.end(run->number);
    m_names.runNotStarted(item->id);
  }
}

std::shared_ptr<DownloadManager::Run> DownloadManager::beginRun(const std::shared_ptr<DownloadItem>& item,
                                                                const std::string& downloader) {
  auto run = std::make_shared<Run>();
  run->item = item;
  item->status.set(DownloadStatus::downloading);
  run->number = m_runs.begin(item->id);
  item->m_activeRun = run->number;
  const std::string title = item->videoTitle.get();
  line("🎬 Starting download with title: '" + title + "'");
  run->task = std::make_shared<platform::Task>();
  item->setDownloadProcess(run->task);
  run->task->setExecutablePath(downloader);
  // The name the item holds in the folder chosen now: a retry resumes its own.
  const engine_internal::OutputKind kind = engine_internal::outputKind(item->quality.get());
  run->folder = downloadFolder.get();
  const engine_internal::OutputNames::Reservation& reservation =
      m_names.startRun(item->id, run->folder, title, kind.label, kind.extension);
  run->outputPath = run->folder + "/" + reservation.fileName;
  run->workingStem = reservation.workingStem();
  run->workingPath = run->folder + "/" + reservation.workingFileName();
  item->filePath.set(run->outputPath);
  return run;
}

std::vector<std::string> DownloadManager::commandLine(const Run& run) {
  const std::string url = run.item->url.get();
  const Quality quality = run.item->quality.get();
  engine_internal::DownloadOptions options;
  options.format = formatSelector(url, quality);
  options.outputPath = run.workingPath;
  options.audioOnly = engine_internal::outputKind(quality).audioOnly;
  if (std::optional<std::string> ffmpeg = ffmpegResourcePath()) {
    options.ffmpegFolder = platform::fs::parentPath(*ffmpeg);
    line("Using bundled ffmpeg directory: " + *options.ffmpegFolder);
  }
  std::vector<std::string> arguments = engine_internal::downloadOptions(options);
  line("🚀 Starting download:");
  line("   Video: " + run.item->videoTitle.get());
  line("   Final path: " + run.outputPath);
  line("   yt-dlp arguments: " + engine_internal::bracketed(arguments));
  return engine_internal::downloadArguments(std::move(arguments), url);
}

void DownloadManager::connect(const std::shared_ptr<Run>& run) {
  std::weak_ptr<DownloadManager> weak = weak_from_this();
  auto stdoutDecoder = std::make_shared<Utf8ChunkDecoder>();
  run->task->setStdoutHandler([weak, run = std::weak_ptr<Run>(run), stdoutDecoder](std::string_view bytes) {
    if (bytes.empty()) {
      stdoutDecoder->finish();
      return;
    }
    std::optional<std::string> text = stdoutDecoder->decode(bytes);
    if (!text) return;
    platform::mainQueue().async([weak, run, text = std::move(*text)] {
      auto self = weak.lock();
      auto strongRun = run.lock();
      if (self && strongRun) self->handleOutput(strongRun, text);
    });
  });
  auto stderrDecoder = std::make_shared<Utf8ChunkDecoder>();
  std::weak_ptr<Run> weakRun = run;
  run->task->setStderrHandler([weakRun, stderrDecoder](std::string_view bytes) {
    if (bytes.empty()) {
      stderrDecoder->finish();
      return;
    }
    std::optional<std::string> text = stderrDecoder->decode(bytes);
    if (!text) return;
    if (auto strongRun = weakRun.lock()) strongRun->errors.append(*text);
    line("🔴 yt-dlp error: " + engine_internal::trimmed(*text));
  });
  // The run (and with it the item) lives until its end has been handled.
  run->task->setTerminationHandler([weak, run](platform::Task&) {
    platform::mainQueue().async([weak, run] {
      if (auto self = weak.lock()) self->handleTermination(run);
    });
  });
}

void DownloadManager::handleOutput(const std::shared_ptr<Run>& run, const std::string& text) {
  if (run->item->m_activeRun != run->number) return;  // a stale run's late output
  // Whole lines, whatever the reads cut: the duration and the kept source.
  run->reports.feed(text);
  parseOutput(text, *run->item);
}

// ---------------------------------------------------------------- parsing

void DownloadManager::parseOutput(std::string_view text, DownloadItem& item) {
  engine_internal::parseOutput(text, item);
}

void DownloadManager::updateProgress(DownloadItem& item, std::string_view line, double percent) {
  engine_internal::updateProgress(item, line, percent);
}

std::string DownloadManager::formatBytes(double count) { return engine_internal::formatBytes(count); }

void DownloadManager::updateFileSizeFromDisk(DownloadItem& item) { engine_internal::updateFileSizeFromDisk(item); }

// ---------------------------------------------------------------- termination

void DownloadManager::handleTermination(const std::shared_ptr<Run>& run) {
  run->task->setStdoutHandler(nullptr);
  run->task->setStderrHandler(nullptr);
  const int status = run->task->terminationStatus();
  // Exit status 0: the file is checked first (the run keeps its slot meanwhile).
  if (status == 0 && run->item->m_activeRun == run->number && checkDownloadedFile(run)) return;
  finishRun(run, status, std::nullopt);
}

bool DownloadManager::checkDownloadedFile(const std::shared_ptr<Run>& run) {
  run->check = engine_internal::FileCheck::create(m_children, StandardFolders::expandTilde(run->workingPath),
                                                  run->workingStem, run->reports);
  std::weak_ptr<DownloadManager> weak = weak_from_this();
  return run->check->start([weak, run](const std::optional<std::string>& failure) {
    if (auto self = weak.lock()) self->finishRun(run, 0, failure);
  });
}

std::optional<std::string> DownloadManager::saveCheckedFile(Run& run) {
  // The source a conversion kept is of no use once the file is saved,
  // whether it was checked or not.
  if (run.check && run.check->source()) (void)platform::fs::removeItem(*run.check->source());
  const std::string working = StandardFolders::expandTilde(run.workingPath);
  // Nothing to name (only a run that was not checked ends so).
  if (!platform::fs::exists(working)) return std::nullopt;
  std::string name = platform::fs::lastPathComponent(run.outputPath);
  if (std::optional<platform::Error> error =
          engine_internal::moveWithoutReplacing(working, StandardFolders::expandTilde(run.folder), name)) {
    return "Could not save the downloaded file: " + error->localizedDescription();
  }
  run.outputPath = run.folder + "/" + name;
  run.item->filePath.set(run.outputPath);
  m_names.savedAs(run.item->id, name);
  return std::nullopt;
}

void DownloadManager::finishRun(const std::shared_ptr<Run>& run, int status,
                                const std::optional<std::string>& failure) {
  m_runs.end(run->number);
  m_names.runEnded(run->item->id);
  // A stale run (the item was started again meanwhile) only gives back its slot.
  if (run->item->m_activeRun == run->number) settle(*run, status, failure);
  m_names.release(run->item->id);
  processQueue();
}

void DownloadManager::settle(Run& run, int status, const std::optional<std::string>& failure) {
  DownloadItem& item = *run.item;
  const DownloadStatus current = item.status.get();
  // Why a run the downloader called done is no success: a cut or damaged
  // file (it stays under its working name), or one that could not take its
  // final name.
  std::optional<std::string> problem = failure;
  if (status == 0 && !problem && current != DownloadStatus::cancelled) problem = saveCheckedFile(run);
  if (status == 0 && current == DownloadStatus::cancelled) {
    // Cancelled while its file was checked: the user's word stands.
  } else if (status == 0 && !problem) {
    m_names.runSucceeded(item.id);
    item.progress.set(100.0);
    line("✅ Download completed: " + run.outputPath);
    item.status.set(DownloadStatus::completed);
    renameWithRealTitle(item);
  } else if (status == 15 && current == DownloadStatus::paused) {
    line("⏸️ Download paused: " + item.videoTitle.get());
    processQueue();
  } else if (status == 15 && current != DownloadStatus::downloading) {
    // Cancelled (or already queued again): the status stays.
  } else {
    // A file that is no success, any other status, and 15 that no pause or
    // cancel explains.
    const std::string message = status == 0 ? *problem : run.errors.message(status);
    item.status.set(DownloadStatus::failed);
    item.errorMessage.set(message);
    line("❌ Download failed:");
    line("   Exit code: " + std::to_string(status));
    line("   Error: " + message);
    line("   Full stderr: " + run.errors.tail());
  }
}

std::string DownloadManager::classifyError(std::string_view errorText, int exitStatus) {
  return engine_internal::classifyError(errorText, exitStatus);
}

// ---------------------------------------------------------------- naming and title

std::string DownloadManager::createUniqueFilename(const std::string& title, const std::string& label,
                                                  const std::string& extension) {
  return m_names.unique(downloadFolder.get(), title, label, extension, nullptr);
}

void DownloadManager::fetchRealTitle(const std::shared_ptr<DownloadItem>& item) { m_titles->add(item); }

void DownloadManager::handleTitleResult(const std::shared_ptr<DownloadItem>& item, int status,
                                        const std::string& output) {
  const std::string url = item->url.get();
  if (status != 0) {
    line("⚠️ Could not get real title for: " + url);
    return;
  }
  std::optional<engine_internal::TitleAnswer> answer = engine_internal::readTitleAnswer(output, fallbackTitle(url));
  if (!answer) return;
  if (const std::optional<std::string>& title = answer->title) {
    line("📝 Got real title for " + url + ": '" + *title + "'");
    item->realVideoTitle.set(*title);
    item->displayTitle.set(*title);
    line("✨ Updated display title to: '" + *title + "'");
    // The download finished first: its file takes the title now.
    if (item->status.get() == DownloadStatus::completed) renameWithRealTitle(*item);
  }
  if (answer->thumbnail) fetchThumbnail(item, *answer->thumbnail);
}

void DownloadManager::fetchThumbnail(const std::shared_ptr<DownloadItem>& item, const std::string& text) {
  engine_internal::loadThumbnail(
      text, kMaxThumbnailBytes, kThumbnailTimeoutSeconds, [item](std::optional<platform::Bytes> data) {
        if (!data) return;
        std::optional<Thumbnail> image = Thumbnail::fromData(std::move(*data));
        if (!image) return;
        platform::mainQueue().async([item, image = std::move(*image)] { item->thumbnail.set(image); });
      });
}

void DownloadManager::renameWithRealTitle(DownloadItem& item) {
  std::optional<std::string> real = item.realVideoTitle.get();
  if (!real || real->empty() || *real == item.videoTitle.get()) {
    line("📁 No need to rename file - no real title or same title");
    return;
  }
  line("📝 Attempting to rename file with real title: '" + *real + "'");
  const std::string path = item.filePath.get();
  const std::string currentPath = StandardFolders::expandTilde(path);
  if (!platform::fs::exists(currentPath)) {
    line("❌ Cannot rename - file not found: " + currentPath);
    return;
  }
  // The file stays in the folder it was saved in (its path is that folder as
  // stored, "/" and its name), whatever folder has been chosen since: the
  // title renames the file and never moves it. A folder chosen later is for
  // later downloads, and one on another file system could not take the file
  // by a rename at all.
  const std::string folder = platform::fs::parentPath(path);
  const std::string label = engine_internal::qualityLabel(item.quality.get());
  std::string newName = m_names.unique(folder, *real, label, platform::fs::pathExtension(currentPath), &item.id);
  // The move never replaces a file: when the chosen name was taken meanwhile,
  // the next free counter is used.
  if (std::optional<platform::Error> error =
          engine_internal::moveWithoutReplacing(currentPath, StandardFolders::expandTilde(folder), newName)) {
    line("❌ Failed to rename file: " + error->localizedDescription());
    item.videoTitle.set(*real);
    return;
  }
  item.filePath.set(folder + "/" + newName);
  m_names.renamedTo(item.id, newName);
  item.videoTitle.set(*real);
  line("✅ Successfully renamed file:");
  line("   From: " + platform::fs::lastPathComponent(currentPath));
  line("   To: " + newName);
}

}  // namespace tavix
