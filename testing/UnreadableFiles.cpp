#include "testing/UnreadableFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace testkit {

const std::vector<UnreadableFile>& unreadableFiles() {
  static const std::vector<UnreadableFile> files = {
      {"a FIFO", UnreadableFileKind::fifo},
      {"a link to /dev/zero", UnreadableFileKind::linkToZeroDevice},
      {"an oversized file", UnreadableFileKind::oversized},
  };
  return files;
}

void placeUnreadableFile(const std::string& path, UnreadableFileKind kind, uint64_t oversizedBytes) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::filesystem::remove_all(path, ec);
  switch (kind) {
    case UnreadableFileKind::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
      break;
    case UnreadableFileKind::linkToZeroDevice:
      ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path;
      break;
    case UnreadableFileKind::oversized: {
      // Starts like a file of any format the stores read; the rest is a hole.
      std::ofstream(path) << "{\"";
      ASSERT_EQ(::truncate(path.c_str(), off_t(oversizedBytes)), 0) << path;
      break;
    }
  }
}

uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("rchar:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

FifoUnblocker::FifoUnblocker(std::string path, std::chrono::seconds patience) : m_path(std::move(path)) {
  m_thread = std::thread([this, patience] {
    std::unique_lock lock(m_mutex);
    if (m_done.wait_for(lock, patience, [this] { return m_stopping; })) return;
    // Past its patience, every reader that waits in an open is let through
    // until the end of the scope.
    do {
      struct stat st {};
      if (::lstat(m_path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
      // Without a reader waiting this fails at once (ENXIO) and does nothing.
      const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      ::close(fd);
      m_unblocked = true;
    } while (!m_done.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_stopping; }));
  });
}

FifoUnblocker::~FifoUnblocker() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_done.notify_all();
  m_thread.join();
}

bool FifoUnblocker::unblocked() const {
  std::lock_guard lock(m_mutex);
  return m_unblocked;
}

}  // namespace testkit
