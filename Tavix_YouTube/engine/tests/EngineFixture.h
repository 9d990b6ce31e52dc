// Shared fixture of the engine tests: a temporary home, a test bundle folder
// whose "yt-dlp" is the fake downloader (or, for end-to-end tests, the real
// one), the English strings table, captured console lines and a main-queue
// pump.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tavix_YouTube/engine/DownloadManager.h"
#include "platform/app/Bundle.h"
#include "platform/log/ConsoleCapture.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/FileWriteCalls.h"
#include "testing/BuildPaths.h"
#include "testing/MainQueuePump.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempHome.h"

namespace enginetest {

// The build and source folders this test program was built from (never the
// caller's environment).
inline std::string binaryDir() { return testkit::binaryDir(); }
inline std::string sourceDir() { return testkit::sourceDir(); }

// Counts, while it lives, the journal records written in `folder` (renames
// onto a ".json" file there), the syncs of that folder and the writes to
// process logs there (".processes" files).
class JournalWrites : public platform::fs::FileWriteCalls {
 public:
  explicit JournalWrites(std::string folder) : m_folder(std::move(folder)) { setLayer(this); }
  ~JournalWrites() override { setLayer(nullptr); }
  JournalWrites(const JournalWrites&) = delete;
  JournalWrites& operator=(const JournalWrites&) = delete;

  int open(const char* path, int flags, mode_t mode) override {
    const int fd = FileWriteCalls::open(path, flags, mode);
    std::lock_guard lock(m_mutex);
    if (fd >= 0 && (flags & O_DIRECTORY) && path == m_folder) m_folderFds.push_back(fd);
    return fd;
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    // The file by its descriptor: a log stays open across layers.
    char file[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), file, sizeof file);
    const std::string path(file, length > 0 ? static_cast<size_t>(length) : 0);
    if (path.starts_with(m_folder + "/") && path.ends_with(".processes")) {
      std::lock_guard lock(m_mutex);
      ++logWrites;
    }
    return FileWriteCalls::write(fd, data, size);
  }
  int fsync(int fd) override {
    std::lock_guard lock(m_mutex);
    folderSyncs += std::count(m_folderFds.begin(), m_folderFds.end(), fd) > 0;
    return FileWriteCalls::fsync(fd);
  }
  int close(int fd) override {
    {
      std::lock_guard lock(m_mutex);
      std::erase(m_folderFds, fd);
    }
    return FileWriteCalls::close(fd);
  }
  int rename(const char* from, const char* to) override {
    const std::string target = to;
    std::lock_guard lock(m_mutex);
    records += target.starts_with(m_folder + "/") && target.ends_with(".json");
    return FileWriteCalls::rename(from, to);
  }

  int records = 0;
  int folderSyncs = 0;
  int logWrites = 0;

 private:
  const std::string m_folder;
  std::mutex m_mutex;
  std::vector<int> m_folderFds;
};

class EngineTest : public testkit::MainQueuePump {
 protected:
  void SetUp() override {
    bundle = home.file("bundle");
    ASSERT_FALSE(platform::fs::createDirectory(bundle));
    link(sourceDir() + "/resources/en.lproj", "en.lproj");
    scenario = home.file("scenario.txt");
    record = home.file("argv.jsonl");
    environment.set("FAKE_DOWNLOADER_SCENARIO", scenario);
    environment.set("FAKE_DOWNLOADER_RECORD", record);
    platform::Bundle::setMain(std::make_shared<platform::Bundle>(bundle, std::vector<std::string>{"en"}));
    downloads = home.file("Downloads");
    ASSERT_FALSE(platform::fs::createDirectory(downloads));
  }
  void TearDown() override {
    if (manager) {
      for (const auto& item : manager->downloads.get()) item->cancel();
      // Title queries too: each holds its process until its end reaches the main queue.
      runUntil([&] { return manager->currentDownloadCount() == 0 && manager->titleQueryCount() == 0; });
    }
    testkit::MainQueuePump::TearDown();
    manager.reset();
    platform::Bundle::setMain(nullptr);
  }

  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), (bundle + "/" + name).c_str()), 0) << name;
  }
  void useFakeDownloader() { link(binaryDir() + "/bin/fake-downloader", "yt-dlp"); }
  void writeScenario(const std::string& text) { ASSERT_FALSE(platform::fs::writeFile(scenario, text)); }

  // Argument vectors of every downloader run so far, each as its JSON line.
  std::vector<std::string> recordedRuns() const {
    std::vector<std::string> runs;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
  }
  bool printed(const std::string& line) const {
    auto lines = console.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::shared_ptr<tavix::DownloadItem> add(const std::string& url, tavix::Quality quality = tavix::Quality::p720) {
    if (!manager) manager = tavix::DownloadManager::create();
    manager->addDownload(url, quality);
    return manager->downloads.get().back();
  }
  bool settled() const {
    for (const auto& item : manager->downloads.get()) {
      auto status = item->status.get();
      if (status == tavix::DownloadStatus::queued || status == tavix::DownloadStatus::downloading) return false;
    }
    return manager->currentDownloadCount() == 0;
  }

  testkit::TempHome home;
  testkit::ScopedEnvironment environment;
  platform::ConsoleCapture console;
  std::string bundle, scenario, record, downloads;
  std::shared_ptr<tavix::DownloadManager> manager;
};

}  // namespace enginetest
