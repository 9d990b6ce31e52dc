// What may lie in the place of a store's file and must never be read as it:
// a FIFO no process writes (an open for reading that can block waits for a
// writer for good), a symbolic link to /dev/zero (endless bytes) and a
// regular file far larger than the store's bound (sparse: it takes no disk).
// Each store's test puts each of them where the store reads, and checks that
// the store treats it as damaged without waiting and without reading it.
//
//   for (const testkit::UnreadableFile& file : testkit::unreadableFiles()) {
//     SCOPED_TRACE(file.name);
//     testkit::placeUnreadableFile(path, file.kind, kStoreBound + 1);
//     testkit::FifoUnblocker unblocker(path);  // fails instead of hanging
//     const uint64_t before = testkit::bytesReadSoFar();
//     ... the store's read ...
//     EXPECT_LT(testkit::bytesReadSoFar() - before, testkit::kNegligibleRead);
//   }
//
// Thread safety: plain functions; FifoUnblocker's watch thread only opens
// the FIFO it was given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

enum class UnreadableFileKind { fifo, linkToZeroDevice, oversized };

struct UnreadableFile {
  const char* name;
  UnreadableFileKind kind;
};

// The three kinds, for a table of cases.
const std::vector<UnreadableFile>& unreadableFiles();

// Replaces whatever lies at `path` (its folder made) by one of the kinds;
// `oversizedBytes` is the length of the oversized file. Fails the test when
// it cannot.
void placeUnreadableFile(const std::string& path, UnreadableFileKind kind, uint64_t oversizedBytes);

// The bytes this process has read so far through read calls (/proc/self/io).
uint64_t bytesReadSoFar();
// Far less than any store's bound: what a refused read may have cost.
inline constexpr uint64_t kNegligibleRead = 256 * 1024;

// When code under test blocks in opening the FIFO at `path` for reading, this
// opens it for writing and closes it again, from `patience` on and until it
// goes, so that each such open returns (and the read finds nothing): a fault
// then fails the test instead of hanging it. Gone before that, it does
// nothing; nothing either while the path is no FIFO.
class FifoUnblocker {
 public:
  explicit FifoUnblocker(std::string path, std::chrono::seconds patience = std::chrono::seconds(20));
  ~FifoUnblocker();
  FifoUnblocker(const FifoUnblocker&) = delete;
  FifoUnblocker& operator=(const FifoUnblocker&) = delete;

  // Whether it had to unblock a reader.
  bool unblocked() const;

 private:
  std::string m_path;
  mutable std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_stopping = false;
  bool m_unblocked = false;
  std::thread m_thread;
};

}  // namespace testkit
