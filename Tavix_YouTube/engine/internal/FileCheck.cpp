/*
 * Runs ffprobe over a finished download and hands the verdict to a callback on the main queue. A
 * conversion's kept source, when there is one, is checked first, then the output. start() finds
 * the source and the tool and calls launch(), which starts the tool with a locked packet listing
 * fed from its output and a kill timer. The tool's end posts ended() to the main queue, which
 * either launches the second run with the same callback or calls it. While the tool runs, the
 * check keeps itself alive through its termination handler.
 */
#include "Tavix_YouTube/engine/internal/FileCheck.h"

#include <cstdio>
#include <mutex>

#include "Tavix_YouTube/engine/internal/AppBundle.h"
#include "Tavix_YouTube/engine/internal/ChildProcesses.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Console.h"
#include "platform/storage/FileSystem.h"

namespace tavix::engine_internal {

using platform::console::line;

// The constructor is private, so the shared ownership that shared_from_this() in launch() needs is
// made here with new.
std::shared_ptr<FileCheck> FileCheck::create(std::weak_ptr<ChildProcesses> children, std::string working,
                                             std::string workingStem, const ReportLines& reports) {
  return std::shared_ptr<FileCheck>(
      new FileCheck(std::move(children), std::move(working), std::move(workingStem), reports));
}

FileCheck::FileCheck(std::weak_ptr<ChildProcesses> children, std::string working, std::string workingStem,
                     const ReportLines& reports)
    : m_children(std::move(children)),
      m_working(std::move(working)),
      m_workingStem(std::move(workingStem)),
      m_reportedSeconds(reports.duration()),
      m_reportedSource(reports.source()) {}

bool FileCheck::start(Done done) {
  // Found whatever the check does: the source goes once the file is saved.
  m_source = keptSource();
  std::optional<std::string> tool = resourcePath("ffprobe");
  if (!tool) {
    line("⚠️ Cannot check the downloaded file: ffprobe not found");
    return false;
  }
  m_tool = *tool;
  // The source, when found, is checked first; `source` tells ended() which run it is.
  if (!launch(m_source ? *m_source : m_working, m_source.has_value())) return false;
  // The callback is stored only after a launch succeeds, so a false return leaves it unused.
  m_done = std::move(done);
  return true;
}

std::optional<std::string> FileCheck::keptSource() const {
  if (!m_reportedSource) return std::nullopt;
  // Only a working file of this download, beside the file it was converted to.
  const std::string name = platform::fs::lastPathComponent(*m_reportedSource);
  // Refuses the output's own name and names of other stems: for a working file "a.mp3" with stem
  // "a", "a.webm" is taken and "b.webm" is not.
  if (name == platform::fs::lastPathComponent(m_working) || !name.starts_with(m_workingStem + ".")) {
    return std::nullopt;
  }
  // Only the name is kept from the reported path; the file is looked for in the output's folder.
  std::string path = platform::fs::parentPath(m_working) + "/" + name;
  if (!platform::fs::exists(path)) return std::nullopt;
  return path;
}

bool FileCheck::launch(const std::string& path, bool source) {
  std::shared_ptr<ChildProcesses> children = m_children.lock();
  if (!children) return false;
  auto process = shortChildProcess(m_tool, mediaCheckArguments(path), platform::Task::Output::discard);
  process->setReadPace(kReadPace);
  struct Listing {
    std::mutex mutex;
    PacketListing packets;
  };
  auto listing = std::make_shared<Listing>();
  // Output arrives off the main thread, so the listing is locked; an empty chunk flushes a last
  // unended line.
  process->setStdoutHandler([listing](std::string_view bytes) {
    std::lock_guard lock(listing->mutex);
    if (bytes.empty()) {
      listing->packets.finish();
    } else {
      listing->packets.feed(bytes);
    }
  });
  // The handler holds the check until the tool's end has been handled.
  process->setTerminationHandler([self = shared_from_this(), listing, source](platform::Task& ended) {
    const int status = ended.terminationStatus();
    PacketListing packets;
    {
      std::lock_guard lock(listing->mutex);
      // A copy of the listing is posted, so the main queue reads it without the lock.
      packets = listing->packets;
    }
    platform::mainQueue().async([self, status, packets, source] { self->ended(status, packets, source); });
  });
  line("🔍 Checking downloaded file: " + path);
  if (std::optional<platform::Error> error = children->launch(process)) {
    // Clearing the handlers releases the check and the listing they hold when the tool never
    // started.
    process->setStdoutHandler(nullptr);
    process->setTerminationHandler(nullptr);
    line("⚠️ Cannot check the downloaded file: " + error->localizedDescription());
    return false;
  }
  m_process = process;
  std::weak_ptr<platform::Task> weakProcess = process;
  // The timer holds the tool weakly so it does not keep an ended tool alive; a killed tool's end
  // goes through ended() like any other.
  m_timeout = platform::mainQueue().after(kTimeoutSeconds, [weakProcess] {
    if (auto stuck = weakProcess.lock()) stuck->kill();
  });
  return true;
}

void FileCheck::ended(int status, const PacketListing& packets, bool source) {
  m_timeout.cancel();
  m_process.reset();
  // The callback is taken out so it is called at most once; it is put back only when a second run
  // starts.
  Done done = std::move(m_done);
  m_done = nullptr;
  // The converted file is held to its source's duration when the downloader
  // reported none.
  std::optional<double> expected = m_reportedSeconds;
  if (!expected && !source) expected = m_sourceSeconds;
  const std::optional<std::string> failure = mediaCheckFailure(status, packets, expected);
  char covered[32];
  std::snprintf(covered, sizeof covered, "%.2f", packets.coveredSeconds().value_or(0));
  line("🔍 Checked downloaded file: " + std::to_string(packets.packetCount()) + " packets, " + covered + " s" +
       (failure ? " - " + *failure : std::string()));
  // With the process owner gone, nothing is reported.
  if (m_children.expired()) return;
  if (source && !failure) {
    // For the converted file's run, the source's duration comes from its header, else from its
    // packets.
    m_sourceSeconds = packets.headerSeconds() ? packets.headerSeconds() : packets.coveredSeconds();
    // If the second run cannot start, the callback gets the source's verdict, which is none.
    if (launch(m_working, false)) {
      m_done = std::move(done);
      return;
    }
  } else if (source) {
    // A cut source is no use to a retry: the downloader would take it as done.
    (void)platform::fs::removeItem(*m_source);
    m_source.reset();
  }
  done(failure);
}

}  // namespace tavix::engine_internal
