// FileCheck: the check of one finished download by the media tool
// ("ffprobe", see MediaCheck.h for the verdict) before its item counts as
// completed.
//
// A conversion's kept source is checked first, against its own header (the
// converted file cannot tell that it was cut), then the converted file
// against the duration the downloader reported, else the source's. The
// source is the path of the downloader's "[source]" line, taken only when it
// names an existing working file of this download beside its output, other
// than the output itself. A source found cut is removed (a retry would take
// it as done). A media tool that runs longer than kTimeoutSeconds is killed,
// and its file taken as damaged. The tool prints a line per packet (tens of
// thousands for a long video), each written on its own: its output is read
// at most every kReadPace, so the check wakes the reader per pace, not per
// packet.
//
// start() starts the first run of the media tool, or says why it cannot
// ("⚠️ Cannot check the downloaded file: " and the reason) and returns
// false: the file then counts as unchecked. The verdict (none when whole,
// else the item's failure message) reaches `done` once on the main queue,
// and `done` is released then. Nothing reaches it once `children` is gone
// (its manager has ended).
//
// Main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Tavix_YouTube/engine/internal/MediaCheck.h"
#include "platform/dispatch/CancelHandle.h"
#include "platform/process/Task.h"

namespace tavix::engine_internal {

class ChildProcesses;

class FileCheck : public std::enable_shared_from_this<FileCheck> {
 public:
  static constexpr double kTimeoutSeconds = 600;
  static constexpr std::chrono::milliseconds kReadPace{50};

  using Done = std::function<void(const std::optional<std::string>& failure)>;

  // `working`: the finished download's path (absolute); `workingStem`: its
  // working name without "." and extension.
  static std::shared_ptr<FileCheck> create(std::weak_ptr<ChildProcesses> children, std::string working,
                                           std::string workingStem, const ReportLines& reports);

  bool start(Done done);
  // The conversion's source, once start() has found it, whether or not the
  // media tool runs (and until it is found cut).
  const std::optional<std::string>& source() const { return m_source; }

 private:
  FileCheck(std::weak_ptr<ChildProcesses> children, std::string working, std::string workingStem,
            const ReportLines& reports);
  std::optional<std::string> keptSource() const;
  bool launch(const std::string& path, bool source);
  void ended(int status, const PacketListing& packets, bool source);

  const std::weak_ptr<ChildProcesses> m_children;
  const std::string m_working;
  const std::string m_workingStem;
  const std::optional<double> m_reportedSeconds;
  const std::optional<std::string> m_reportedSource;
  std::string m_tool;
  std::optional<std::string> m_source;
  std::optional<double> m_sourceSeconds;  // once the source was found whole
  std::shared_ptr<platform::Task> m_process;
  platform::CancelHandle m_timeout;
  Done m_done;
};

}  // namespace tavix::engine_internal
