// The downloader's output: standard-output chunks cut anywhere (inside a
// character or a line) go through the chunk decoder and the output parser
// into one item; standard error goes to the failure classifier, whole and,
// in the same chunks, through the bounded error text a run keeps (both give
// the same message; a text shorter than the kept tail is kept whole); the
// whole output also serves as a title query's answer. Input: one byte chunk
// size, one byte exit status, then the output; the same bytes also serve as
// the error text. Never a crash; progress stays a number; the classifier
// always has a message; a text's characters (grapheme clusters) cut it into
// prefixes that add up: the prefix of all of them is the text, the prefix of
// one less is shorter, a prefix within a byte budget keeps to it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "Tavix_YouTube/engine/DownloadManager.h"
#include "Tavix_YouTube/engine/Utf8ChunkDecoder.h"
#include "Tavix_YouTube/engine/internal/DownloaderOutput.h"
#include "Tavix_YouTube/engine/internal/TextLines.h"
#include "Tavix_YouTube/engine/internal/TitleQueries.h"
#include "platform/text/Unicode.h"
#include "testing/fuzz/FuzzCheck.h"
#include "testing/fuzz/FuzzHome.h"

using tavix::DownloadManager;

namespace {

std::shared_ptr<DownloadManager> manager() {
  static std::shared_ptr<DownloadManager> shared = DownloadManager::create();
  return shared;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Sizes from disk, and the manager's journal, are looked up under a folder
  // of our own.
  fuzzing::useTemporaryHome("downloader");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t chunk = std::max<size_t>(1, data[0]);
  const int exitStatus = data[1];
  std::string_view output(reinterpret_cast<const char*>(data + 2), size - 2);

  auto item = std::make_shared<tavix::DownloadItem>("https://example.invalid/watch?v=x", tavix::Quality::best);
  tavix::Utf8ChunkDecoder decoder;
  tavix::engine_internal::ErrorText errors;
  std::string decoded;
  for (size_t at = 0; at < output.size(); at += chunk) {
    if (auto text = decoder.decode(output.substr(at, chunk))) {
      manager()->parseOutput(*text, *item);
      errors.append(*text);
      decoded += *text;
    }
    FUZZ_CHECK(decoder.pending().size() <= 3);
  }
  decoder.finish();
  FUZZ_CHECK(errors.message(exitStatus) == tavix::engine_internal::classifyError(decoded, exitStatus));
  if (decoded.size() <= tavix::engine_internal::ErrorText::kMaxTailBytes) FUZZ_CHECK(errors.tail() == decoded);
  FUZZ_CHECK(!std::isnan(item->progress.get()));
  FUZZ_CHECK(!DownloadManager::classifyError(output, exitStatus).empty());

  (void)tavix::engine_internal::readTitleAnswer(output, "YouTube_Video");
  if (platform::Unicode::isValidUtf8(output)) {
    namespace text = tavix::engine_internal;
    const size_t count = text::characterCount(output);
    FUZZ_CHECK(text::characterPrefix(output, count) == output);
    if (count > 0) FUZZ_CHECK(text::characterPrefix(output, count - 1).size() < output.size());
    const size_t budget = data[0];
    const std::string within = text::characterPrefixWithin(output, budget);
    FUZZ_CHECK(within.size() <= budget || within == output);
    FUZZ_CHECK(output.substr(0, within.size()) == within);
  }
  return 0;
}
