// DownloadManager: owns the download queue, and is the engine's front: the
// views and the probe call it, and it hands the work to its parts (in
// internal/):
//
//   RunQueue         the slots: at most maxConcurrentDownloads (2) runs, and
//                    the queued items the queue step starts
//   DownloadCommand  the downloader's command line per site and quality
//   OutputNames      output names, the names each item holds, its working
//                    files and the journal of unfinished names
//   FileCheck        the media tool's check of a finished file
//   TitleQueries     the real title and thumbnail address, a second, short
//                    downloader run (at most two at a time, in order of adding)
//   DownloaderOutput output lines into stage/progress/speed/size, and error
//                    text into a failure message
//   ChildProcesses   every child process, launched through one seam, ended
//                    with this process however it ends, stopped together at
//                    quit
//
// What stays here: the list and its changes, the folder choice, the start of
// a run, and each run's end: the item's status and message.
//
// The downloader ("yt-dlp") and the media tool ("ffmpeg", with "ffprobe")
// are resources of the bundle, found by name only. Every console line goes
// through platform::console::line.
//
// Runs: every launch of a downloader is one run with its own number. The
// running set, the output hand-over and the end handling are keyed by run,
// so a stale run (the item was paused and started again before the old
// process's end was handled) never touches the item or the new run's slot;
// it only gives back its slot.
//
// Until it is checked whole, what the downloader writes has a working name:
// the stem, ".part", "." and the extension ("Clip_720.part.mp4"), and so do
// all its other files ("Clip_720.part.f137.mp4.part", the MP3's source
// "Clip_MP3.part.m4a"). A run that ends with status 0 has its file checked
// (FileCheck; skipped without the media tool) while it keeps its slot; only
// a checked file takes its final name, so a cut file never sits in the
// folder under one, whatever ends the program. A cut file fails the item
// with a clear message and stays for a retry. A completed file is then
// renamed after the real title, within the folder it was saved in (a title
// that arrives later renames it then).
//
// Make it with create() (the handlers hold it weakly). Thread safety: the
// manager and its items are main-thread objects: call everything on the main
// thread; published fields may be read (get) from any thread. Downloader
// handlers run on background threads and only hand data to the main queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tavix_YouTube/engine/DownloadItem.h"
#include "Tavix_YouTube/engine/FolderPanel.h"
#include "Tavix_YouTube/engine/Quality.h"
#include "Tavix_YouTube/engine/internal/ChildProcesses.h"
#include "Tavix_YouTube/engine/internal/OutputNames.h"
#include "Tavix_YouTube/engine/internal/RunQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/observable/Cancellable.h"
#include "platform/observable/ObservableObject.h"
#include "platform/observable/Published.h"
#include "platform/values/Error.h"

namespace tavix {

namespace engine_internal {
class TitleQueries;
}

using DownloadList = std::vector<std::shared_ptr<DownloadItem>>;

enum class FolderPreset { downloads = 0, documents = 1, desktop = 2, movies = 3 };

class DownloadManager : public platform::ObservableObject, public std::enable_shared_from_this<DownloadManager> {
 public:
  // Starts a prepared child process; the default calls process.launch().
  // Tests and the probe replace it to see the command line without running it.
  using Launcher = engine_internal::ChildProcesses::Launcher;

  static constexpr int kMaxConcurrentDownloads = 2;
  static constexpr size_t kMaxFileNameBytes = engine_internal::OutputNames::kMaxFileNameBytes;
  // Thumbnail fetch limits: a picture's bytes (decoded, far above a video
  // page's thumbnail) and the time.
  static constexpr size_t kMaxThumbnailBytes = 2 * 1024 * 1024;
  static constexpr double kThumbnailTimeoutSeconds = 30;
  static constexpr double kStopGraceSeconds = 2;
  // The downloader prints its progress a line at a time: its output is read
  // at most this often (platform::Task::setReadPace), so a download wakes
  // the reader and the main thread per pace rather than per line.
  static constexpr std::chrono::milliseconds kOutputReadPace{50};

  // Constructs, subscribes to `downloads` and "retryDownload" (holding the
  // manager weakly) and so runs the queue step once; then ends the child
  // processes that managers gone before (a kill) left running and deletes
  // the working files they (a quit, a kill) left behind.
  static std::shared_ptr<DownloadManager> create();
  ~DownloadManager() override;

  platform::Published<DownloadList> downloads{*this};
  platform::Published<std::string> downloadFolder{*this, "~/Downloads"};
  platform::Published<std::string> downloadFolderDisplayName{*this, "Загрузки"};
  const int maxConcurrentDownloads = kMaxConcurrentDownloads;

  // Size of the running set (runs started whose end is not yet handled).
  size_t currentDownloadCount() const { return m_runs.running(); }
  // Title queries waiting or started whose result is not yet handled.
  size_t titleQueryCount() const;

  // --- queue
  void addDownload(const std::string& url, Quality quality);
  void ensureToolThenQueue(const std::shared_ptr<DownloadItem>& item);
  void clearCompleted();
  // Removes one item from the list (the row's remove action); a running
  // downloader keeps its slot until it ends.
  void removeDownload(const platform::Uuid& id);
  void processQueue();

  // --- folder
  void setFolderPanel(std::shared_ptr<FolderPanel> panel) { m_folderPanel = std::move(panel); }
  const std::shared_ptr<FolderPanel>& folderPanel() const { return m_folderPanel; }
  void chooseCustomFolder();
  void setFolderPreset(FolderPreset preset);

  // --- downloader invocation
  void startDownload(const std::shared_ptr<DownloadItem>& item);
  std::string cleanURL(const std::string& text);
  static std::string fallbackTitle(std::string_view url);
  static std::string formatSelector(std::string_view url, Quality quality);
  static std::optional<std::string> ffmpegResourcePath();

  // --- output parsing
  void parseOutput(std::string_view text, DownloadItem& item);
  void updateProgress(DownloadItem& item, std::string_view line, double percent);
  static std::string formatBytes(double count);
  void updateFileSizeFromDisk(DownloadItem& item);

  // --- termination
  static std::string classifyError(std::string_view errorText, int exitStatus);

  // --- file naming and title
  std::string createUniqueFilename(const std::string& title, const std::string& label, const std::string& extension);
  void fetchRealTitle(const std::shared_ptr<DownloadItem>& item);
  // A completed item's file takes its real title as its name, in the folder
  // the file is in (not the one chosen since), never replacing a file.
  void renameWithRealTitle(DownloadItem& item);
  void fetchThumbnail(const std::shared_ptr<DownloadItem>& item, const std::string& text);

  // Deletes the working files of an unfinished item once its downloader has
  // ended (now when none runs); a new start of the item keeps them.
  void discardWorkingFiles(const platform::Uuid& id);

  // Terminates every child process started by this manager (each with its
  // process group) and waits until they have ended, at most `graceSeconds`
  // before killing what is left. Their ends are not handled: for the quit path.
  void stopProcesses(double graceSeconds = kStopGraceSeconds);

  void setLauncher(Launcher launcher) { m_children->setLauncher(std::move(launcher)); }

 private:
  struct Run;
  DownloadManager();
  void subscribe();
  // Takes the slot, the downloader's process and the output name of a run.
  std::shared_ptr<Run> beginRun(const std::shared_ptr<DownloadItem>& item, const std::string& downloader);
  // The downloader's arguments for the run, shown on the console.
  std::vector<std::string> commandLine(const Run& run);
  // The run's output and end reach the main queue.
  void connect(const std::shared_ptr<Run>& run);
  void handleOutput(const std::shared_ptr<Run>& run, const std::string& text);
  void handleTermination(const std::shared_ptr<Run>& run);
  bool checkDownloadedFile(const std::shared_ptr<Run>& run);
  // Gives the checked file its final name; the failure message otherwise.
  std::optional<std::string> saveCheckedFile(Run& run);
  void finishRun(const std::shared_ptr<Run>& run, int status, const std::optional<std::string>& failure);
  // The item's status and message at the end of its current run.
  void settle(Run& run, int status, const std::optional<std::string>& failure);
  void handleTitleResult(const std::shared_ptr<DownloadItem>& item, int status, const std::string& output);
  void listChanged(const DownloadList& next);

  const std::shared_ptr<engine_internal::ChildProcesses> m_children;
  engine_internal::RunQueue m_runs{kMaxConcurrentDownloads};
  engine_internal::OutputNames m_names;
  std::shared_ptr<engine_internal::TitleQueries> m_titles;
  std::vector<platform::Cancellable> m_cancellables;
  platform::ObserverToken m_retryObserver;
  std::shared_ptr<FolderPanel> m_folderPanel;
};

}  // namespace tavix
