// Resident memory of eight download rows fetching their thumbnails at once
// from a loopback server whose pictures are compression bombs (64-256 MiB of
// zeros in a few kilobytes of gzip, brotli or zstd), beside eight rows that
// fetch a small picture, the reference. Each case runs in a fresh run of this
// program and prints its own largest resident size, its growth over the
// reference, and how many rows got a picture:
//
//   gzip      rss_max_mb=14.2 growth_mb=4.1 pictures=0
//
//   bench_thumbnail_bomb_memory
//
// A child run is `bench_thumbnail_bomb_memory --child KIND [REFERENCE_MB]`.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "Tavix_YouTube/engine/DownloadManager.h"
#include "Tavix_YouTube/engine/internal/ThumbnailLoader.h"
#include "bench/MemorySupport.h"
#include "testing/BuildPaths.h"
#include "testing/LoopbackServer.h"

namespace {

constexpr int kRows = 8;

std::string fixture(const std::string& name) {
  std::ifstream in(testkit::sourceDir() + "/Tavix_YouTube/engine/tests/fixtures/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

testkit::Answer answerOf(const std::string& kind) {
  if (kind == "gzip") return testkit::Answer::text(200, fixture("bomb.gz")).withHeader("Content-Encoding", "gzip");
  if (kind == "brotli") return testkit::Answer::text(200, fixture("bomb.br")).withHeader("Content-Encoding", "br");
  if (kind == "zstd") return testkit::Answer::text(200, fixture("bomb.zst")).withHeader("Content-Encoding", "zstd");
  return testkit::Answer::text(200, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(20000, 'p'), "image/png");
}

// Eight rows at once; how many got a picture.
int fetchRows(const std::string& kind) {
  testkit::LoopbackServer server;
  server.on("GET", "/picture", answerOf(kind));
  std::mutex mutex;
  std::condition_variable changed;
  int ended = 0;
  int pictures = 0;
  for (int row = 0; row < kRows; ++row) {
    tavix::engine_internal::loadThumbnail(server.url("/picture"), tavix::DownloadManager::kMaxThumbnailBytes,
                                          tavix::DownloadManager::kThumbnailTimeoutSeconds,
                                          [&](std::optional<platform::Bytes> data) {
                                            std::lock_guard lock(mutex);
                                            ++ended;
                                            if (data) ++pictures;
                                            changed.notify_all();
                                          });
  }
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return ended == kRows; });
  return pictures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--child") {
    const int pictures = fetchRows(argv[2]);
    const double peak = benchmemory::peakMegabytes();
    if (argc < 4) {
      std::printf("%.1f\n", peak);
    } else {
      std::printf("%-9s rss_max_mb=%.1f growth_mb=%.1f pictures=%d\n", argv[2], peak, peak - std::atof(argv[3]),
                  pictures);
    }
    std::fflush(stdout);
    _exit(0);  // the shared session's transfer thread is never joined
  }
  return benchmemory::runBesideReference("small", {"gzip", "brotli", "zstd"}, 9);
}
