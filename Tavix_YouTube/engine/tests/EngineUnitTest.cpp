// Engine behaviour that needs no child process: names of statuses and
// qualities, output parsing, failure classification, sizes, address
// cleaning, site rules, file naming and the UTF-8 chunk carry-over.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>

#include "Tavix_YouTube/engine/Utf8ChunkDecoder.h"
#include "Tavix_YouTube/engine/internal/DownloadCommand.h"
#include "Tavix_YouTube/engine/internal/DownloaderOutput.h"
#include "Tavix_YouTube/engine/internal/MediaCheck.h"
#include "Tavix_YouTube/engine/internal/OutputNames.h"
#include "Tavix_YouTube/engine/internal/TextLines.h"
#include "Tavix_YouTube/engine/internal/ThumbnailLoader.h"
#include "Tavix_YouTube/engine/internal/TitleQueries.h"
#include "Tavix_YouTube/engine/internal/WorkingFileJournal.h"
#include "Tavix_YouTube/engine/tests/EngineFixture.h"
#include "platform/crypto/RandomSource.h"
#include "platform/text/Unicode.h"
#include "platform/time/DateFormatter.h"
#include "testing/BuildPaths.h"
#include "testing/LoopbackServer.h"
#include "testing/PowerLossLayer.h"
#include "testing/UnreadableFiles.h"
#include "testing/VirtualClockFixture.h"

using tavix::DownloadItem;
using tavix::DownloadManager;
using tavix::DownloadStatus;
using tavix::Quality;

namespace {

class EngineUnit : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    manager = DownloadManager::create();
  }
};

TEST_F(EngineUnit, NamesComeFromTheStringsTableAndCompareByText) {
  EXPECT_EQ(DownloadStatus::queued.localizedName(), "Queued");
  EXPECT_EQ(Quality::p360.localizedName(), "360p");
  EXPECT_TRUE(DownloadStatus::fromRawValue("queued") == DownloadStatus::queued);
  EXPECT_FALSE(DownloadStatus::fromRawValue("Queued"));
  EXPECT_TRUE(Quality::fromRawValue("p720") == Quality::p720);
  EXPECT_FALSE(Quality::fromRawValue("720p"));
  // Every text of one enumeration is distinct in every language we ship.
  for (const char* language : {"en", "ru"}) {
    platform::Bundle::setMain(
        std::make_shared<platform::Bundle>(enginetest::sourceDir() + "/resources", std::vector<std::string>{language}));
    for (size_t i = 0; i < 6; ++i) {
      for (size_t j = i + 1; j < 6; ++j) {
        EXPECT_FALSE(DownloadStatus::allCases()[i] == DownloadStatus::allCases()[j]) << language;
        EXPECT_FALSE(Quality::allCases()[i] == Quality::allCases()[j]) << language;
      }
    }
    EXPECT_EQ(Quality::p1080.localizedName(), "1080p") << "quality names are the same in every language";
  }
  // Without a table the key is the text.
  platform::Bundle::setMain(std::make_shared<platform::Bundle>(home.file("empty")));
  EXPECT_EQ(Quality::p360.localizedName(), "quality.360p");
}

TEST_F(EngineUnit, NewItemAndItemOperations) {
  auto item = std::make_shared<DownloadItem>("https://x", Quality::mp3);
  EXPECT_TRUE(item->status.get() == DownloadStatus::queued);
  EXPECT_EQ(item->progress.get(), 0);
  EXPECT_FALSE(item->realVideoTitle.get());
  EXPECT_FALSE(item->thumbnail.get());
  item->cancel();  // never started
  EXPECT_TRUE(item->status.get() == DownloadStatus::cancelled);
  item->downloadStage.set("Processing...");
  item->speed.set("1MiB/s");
  item->errorMessage.set("bad");
  int retries = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "retryDownload", platform::NotificationObject(item.get()), [&](const platform::Notification&) { ++retries; });
  item->retry();
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(retries, 1);
  EXPECT_TRUE(item->status.get() == DownloadStatus::queued);
  EXPECT_EQ(item->speed.get(), "");
  EXPECT_EQ(item->errorMessage.get(), "");
  EXPECT_EQ(item->downloadStage.get(), "Processing...");
}

struct ParseCase {
  const char* stage;
  const char* line;
  double progress;
  const char* size;
  const char* speed;
};

TEST_F(EngineUnit, ParseOutputLines) {
  const ParseCase cases[] = {
      {"", "[download]  45.3% of   10.00MiB at    1.23MiB/s ETA 00:05", 45.3, "  10.00MiB", "   1.23MiB/s"},
      {"Downloading video...", "[download]  45.3% of   10.00MiB at    1.23MiB/s", 45.3 * 0.7, "~  10.00MiB (video)",
       "   1.23MiB/s"},
      {"Downloading audio...", "[download]  50% of 2.00MiB at 1.00KiB/s", 50 * 0.2 + 70, "~2.00MiB (audio)",
       "1.00KiB/s"},
      // An estimated size does not match: neither progress nor size, but the speed.
      {"", "[download]  50.0% of ~   1.63KiB at  247.78KiB/s ETA 00:00 (frag 0/2)", 0, "", " 247.78KiB/s"},
      {"", "[download] Destination: /tmp/x.mp4", 0, "", ""},
      {"", "[download] 100% of   11.27KiB in 00:00:00 at 509.61KiB/s", 100, "  11.27KiB", "509.61KiB/s"},
      {"Processing...", "[download]  12.5% of 1.00MiB", 12.5, "1.00MiB", ""},
  };
  for (const ParseCase& c : cases) {
    DownloadItem item("u", Quality::best);
    item.downloadStage.set(c.stage);
    manager->parseOutput(c.line, item);
    EXPECT_DOUBLE_EQ(item.progress.get(), c.progress) << c.line;
    EXPECT_EQ(item.fileSize.get(), c.size) << c.line;
    EXPECT_EQ(item.speed.get(), c.speed) << c.line;
  }
  // Both announcements of the merge: the media tool's and the downloader's own.
  for (const char* merge : {"[ffmpeg] Merging formats into \"x.mp4\"", "[Merger] Merging formats into \"x.mp4\""}) {
    DownloadItem item("u", Quality::best);
    item.speed.set("1KiB/s");
    manager->parseOutput(merge, item);
    EXPECT_EQ(item.progress.get(), 95) << merge;
    EXPECT_EQ(item.speed.get(), "") << merge;
    EXPECT_EQ(item.downloadStage.get(), "Processing...") << merge;
    manager->parseOutput("[download] Downloading video 1 of 2", item);
    EXPECT_EQ(item.downloadStage.get(), "Downloading video...");
  }
  // Other lines of either source change nothing.
  DownloadItem item("u", Quality::best);
  manager->parseOutput("[Merger] Deleting 100% of nothing\n[ffmpeg] 100% Destination: x", item);
  EXPECT_EQ(item.downloadStage.get(), "");
  EXPECT_EQ(item.fileSize.get(), "");
}

TEST_F(EngineUnit, ParseOutputReadsTheSizeFromDiskOnlyOutsideDownloadLines) {
  ASSERT_FALSE(platform::fs::writeFile(home.file("Downloads/a.mp4"), std::string(1536, 'x')));
  DownloadItem item("u", Quality::best);
  item.filePath.set("~/Downloads/a.mp4");
  manager->parseOutput("[download] a.mp4 has already been downloaded", item);
  EXPECT_EQ(item.fileSize.get(), "");
  manager->parseOutput("[Extract] 100% done", item);
  EXPECT_EQ(item.fileSize.get(), "1.5 KB");
  item.filePath.set("~/Downloads/missing.mp4");
  item.fileSize.set("");
  manager->parseOutput("x has already been downloaded", item);
  EXPECT_EQ(item.fileSize.get(), "");
}

// Recorded output of the Debian downloader: a direct file with audio
// extraction, and a two-stream download that ends with a merge.
TEST_F(EngineUnit, RecordedDownloaderOutput) {
  auto read = [](const std::string& name) {
    std::ifstream in(enginetest::sourceDir() + "/testing/fake-downloader/samples/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  {
    std::string output = read("direct-mp3.stdout");
    ASSERT_NE(output.find("\r[download]"), std::string::npos) << "progress lines end with CR";
    DownloadItem item("u", Quality::mp3);
    manager->parseOutput(output, item);
    EXPECT_EQ(item.progress.get(), 100);
    EXPECT_EQ(item.fileSize.get(), "  29.67KiB");
    EXPECT_NE(item.speed.get().find("iB/s"), std::string::npos);
  }
  {
    std::string output = read("dash-merge.stdout");
    ASSERT_NE(output.find("[Merger] Merging formats into"), std::string::npos);
    DownloadItem item("u", Quality::p720);
    manager->parseOutput(output, item);
    // This downloader announces the merge as "[Merger] Merging formats".
    EXPECT_EQ(item.progress.get(), 95);
    EXPECT_EQ(item.fileSize.get(), "  18.82KiB");
    EXPECT_EQ(item.downloadStage.get(), "Processing...");
    EXPECT_EQ(item.speed.get(), "");
  }
}

TEST_F(EngineUnit, ClassifyError) {
  const std::string longLine = "ERROR: " + std::string(150, 'x');
  const struct {
    std::string text;
    int status;
    std::string message;
  } cases[] = {
      {"WARNING: HTTP Error 404\nERROR: Video unavailable", 1, "Network error - check your internet connection"},
      {longLine + "\nERROR: Video unavailable", 1, "Video is unavailable"},
      {"ERROR:", 1, "Download failed - video may not be available"},
      {"", 137, "Download failed (exit code: 137)"},
      {"", -3, "Download failed (exit code: -3)"},
      {"", 2, "Invalid arguments or URL format"},
      {"", 101, "Network error - please check your connection"},
      {"ffmpeg is broken\nERROR: Permission denied", 1, "Permission denied - check download folder permissions"},
      {"ERROR: ffmpeg not found", 1, "Video processing failed - ffmpeg not available"},
      {"ERROR: [generic] clip: Requested format is not available. Use --list-formats", 1,
       "Requested quality not available for this video"},
      {"ERROR:  ERROR: Что-то пошло не так \r\n", 1, "Что-то пошло не так"},
      {"Sign in to confirm your age", 1, "Age-restricted video"},
      {"x: No space left on device", 1, "Not enough storage space"},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadManager::classifyError(c.text, c.status), c.message) << c.text;
}

// The standard error a run keeps: its message is the one classifyError()
// finds in the whole text, however the text comes in pieces (each whole
// characters, as the decoder hands them on), and a short text is kept whole.
TEST(EngineErrorText, MessageOfTheWholeTextWhateverThePieces) {
  using tavix::engine_internal::classifyError;
  using tavix::engine_internal::codePointPrefixLength;
  using tavix::engine_internal::ErrorText;
  const struct {
    std::string text;
    int status;
  } cases[] = {
      {"WARNING: HTTP Error 404\nERROR: Video unavailable", 1},
      {"ERROR: " + std::string(150, 'x') + "\nERROR: Video unavailable\n", 1},
      {"ERROR:", 1},
      {"", 137},
      {"ERROR:  ERROR: Что-то пошло не так \r\n", 1},
      {"[download] 10%\rERROR: Private video\r\nERROR: Video unavailable", 1},
      {"a\u2028ERROR: after a line separator\u2029b", 1},
      {"x: No space left on device\nERROR: later", 2},
      {"WARNING: one\nWARNING: two\n", 101},
      {"ERROR: the last line, without a break", 1},
  };
  for (const auto& c : cases) {
    for (size_t size : {1, 2, 5, 64, 100000}) {
      SCOPED_TRACE(c.text + " in pieces of " + std::to_string(size));
      ErrorText kept;
      for (size_t at = 0; at < c.text.size();) {
        std::string_view rest = std::string_view(c.text).substr(at);
        size_t piece = codePointPrefixLength(rest, size);
        if (piece == 0) piece = codePointPrefixLength(rest, 4);  // one character longer than the size
        kept.append(rest.substr(0, piece));
        at += piece;
      }
      EXPECT_EQ(kept.message(c.status), classifyError(c.text, c.status));
      EXPECT_EQ(kept.tail(), c.text);
    }
  }
}

// However much comes, and however long its lines, what is kept stays within
// a few hundred KiB: the message still comes from the first line that
// decides one (a line is examined by its first kMaxLineBytes), and the tail
// is the text's end.
TEST(EngineErrorText, AHugeTextIsKeptBounded) {
  using tavix::engine_internal::ErrorText;
  const std::string noise = "WARNING: retrying fragment 7 of 12\n";
  std::string manyLines;
  while (manyLines.size() < 20 * 1024 * 1024) manyLines += noise;
  const std::string oneLine(20 * 1024 * 1024, 'n');
  const struct {
    std::string name;
    std::vector<std::string_view> parts;
    std::string message;
  } cases[] = {
      {"deciding line first", {"ERROR: Private video\n", manyLines}, "Private video - cannot download"},
      {"deciding line last", {manyLines, "ERROR: Video unavailable\n"}, "Video is unavailable"},
      {"a line without a break, then the deciding one",
       {oneLine, "\nERROR: Video unavailable"},
       "Video is unavailable"},
      {"a needle past the examined part of a line",
       {oneLine, "HTTP Error 500"},
       "Download failed - video may not be available"},
      {"an ERROR line too long to be the message",
       {"ERROR: ", oneLine, "\n"},
       "Download failed - video may not be available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorText kept;
    std::string end;
    for (std::string_view part : c.parts) {
      for (size_t at = 0; at < part.size(); at += 64 * 1024) {
        kept.append(part.substr(at, 64 * 1024));
        ASSERT_LE(kept.heldBytes(), 1024u * 1024u);
      }
      end = std::string(part);
    }
    EXPECT_EQ(kept.message(1), c.message);
    const std::string tail = kept.tail();
    ASSERT_TRUE(tail.starts_with(ErrorText::kCutMark));
    EXPECT_EQ(tail.size(), ErrorText::kCutMark.size() + ErrorText::kMaxTailBytes);
    // The last part (shorter than the tail or not) ends it.
    const std::string_view last =
        std::string_view(end).substr(end.size() - std::min(end.size(), ErrorText::kMaxTailBytes));
    EXPECT_TRUE(tail.ends_with(last));
  }
}

TEST_F(EngineUnit, FormatBytesIsTheSameInEveryLocale) {
  const struct {
    double count;
    const char* text;
  } cases[] = {{1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}};
  const char* previous = std::setlocale(LC_ALL, nullptr);
  std::string saved = previous ? previous : "C";
  // A count far beyond any file still gets all its digits.
  std::setlocale(LC_ALL, "C");
  char huge[400];
  std::snprintf(huge, sizeof huge, "%.1f GB", 1e300 / 1073741824.0);
  for (const char* locale : {"C", "de_DE.UTF-8", "ru_RU.UTF-8"}) {
    std::setlocale(LC_ALL, locale);  // may be unavailable: then C stays
    for (const auto& c : cases) EXPECT_EQ(DownloadManager::formatBytes(c.count), c.text) << locale;
    EXPECT_EQ(DownloadManager::formatBytes(1e300), huge) << locale;
  }
  std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(EngineUnit, CleanURL) {
  EXPECT_EQ(manager->cleanURL("https://www.youtube.com/watch?v=abc&list=PL1#t=3"),
            "https://www.youtube.com/watch?v=abc");
  EXPECT_TRUE(printed("   Cleaned:  https://www.youtube.com/watch?v=abc"));
  // The kept value is written as it was.
  EXPECT_EQ(manager->cleanURL("https://h/w?x=1&v=a+b%20c%2B&v=2"), "https://h/w?v=a+b%20c%2B");
  size_t before = console.lines().size();
  EXPECT_EQ(manager->cleanURL("https://youtu.be/abc"), "https://youtu.be/abc");
  EXPECT_EQ(manager->cleanURL("not an address"), "not an address");
  EXPECT_EQ(manager->cleanURL("https://x.com/watch?v"), "https://x.com/watch?v");
  EXPECT_EQ(console.lines().size(), before);
}

TEST_F(EngineUnit, SitesAndFormats) {
  EXPECT_EQ(DownloadManager::fallbackTitle("https://www.instagram.com/reel/1"), "Instagram_Video");
  EXPECT_EQ(DownloadManager::fallbackTitle("https://fb.watch/1"), "Facebook_Video");
  EXPECT_EQ(DownloadManager::fallbackTitle("https://youtu.be/1"), "YouTube_Video");
  EXPECT_EQ(DownloadManager::fallbackTitle("https://WWW.TIKTOK.COM/1"), "Downloaded_Video");
  EXPECT_EQ(DownloadManager::formatSelector("https://www.tiktok.com/1", Quality::mp3), "best[ext=mp4]/best");
  EXPECT_EQ(DownloadManager::formatSelector("https://WWW.INSTAGRAM.COM/1", Quality::p360), "18/b[height<=360]");
  EXPECT_EQ(DownloadManager::formatSelector("https://a.b/1", Quality::best), "bv*[ext=mp4]+ba*[ext=m4a]/18");
}

// The command line by site and quality: the site decides before the quality
// (an MP3 from a social site takes its best single file, and still has its
// audio extracted), the site test is case-sensitive, and the arguments keep
// their order.
TEST_F(EngineUnit, CommandLineBySiteAndQuality) {
  using namespace tavix::engine_internal;
  const std::vector<std::string> audio = {"--extract-audio",
                                          "--audio-format",
                                          "mp3",
                                          "--audio-quality",
                                          "0",
                                          "--keep-video",
                                          "--print-to-file",
                                          "post_process:[source] %(filepath)s",
                                          "/dev/stdout"};
  const std::vector<std::string> duration = {"--print-to-file", "video:[duration] %(duration)s", "/dev/stdout"};
  const struct {
    std::string url;
    Quality quality;
    std::string format;
    std::string fallback;
    std::string name;  // extension and label of the output
  } cases[] = {
      {"https://www.instagram.com/reel/1", Quality::mp3, "best[ext=mp4]/best", "Instagram_Video", "MP3.mp3"},
      {"https://www.tiktok.com/@a/video/1", Quality::p1080, "best[ext=mp4]/best", "TikTok_Video", "1080.mp4"},
      {"https://fb.watch/1", Quality::p360, "best[ext=mp4]/best", "Facebook_Video", "360.mp4"},
      {"https://www.facebook.com/watch?v=1", Quality::best, "best[ext=mp4]/best", "Facebook_Video", "Best.mp4"},
      {"https://youtu.be/1", Quality::mp3, "bestaudio[ext=m4a]/bestaudio", "YouTube_Video", "MP3.mp3"},
      {"https://www.youtube.com/watch?v=1", Quality::p360, "18/b[height<=360]", "YouTube_Video", "360.mp4"},
      {"https://www.youtube.com/watch?v=1", Quality::p480, "bv*[height<=480][ext=mp4]+ba*[ext=m4a]/b[height<=480]",
       "YouTube_Video", "480.mp4"},
      {"https://a.b/1", Quality::p720, "bv*[height<=720][ext=mp4]+ba*[ext=m4a]/b[height<=720]", "Downloaded_Video",
       "720.mp4"},
      {"https://WWW.INSTAGRAM.COM/1", Quality::p1080, "bv*[height<=1080][ext=mp4]+ba*[ext=m4a]/b[height<=1080]",
       "Downloaded_Video", "1080.mp4"},
      {"-x.tiktok.com", Quality::best, "best[ext=mp4]/best", "TikTok_Video", "Best.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + std::string(c.quality.caseName()));
    EXPECT_EQ(formatChoice(c.url, c.quality).value, c.format);
    EXPECT_EQ(fallbackTitle(siteOf(c.url)), c.fallback);
    const OutputKind kind = outputKind(c.quality);
    EXPECT_EQ(kind.label + "." + kind.extension, c.name);
    for (const std::optional<std::string>& ffmpeg : {std::optional<std::string>(), std::optional<std::string>("/b")}) {
      std::vector<std::string> expected = {"-f", c.format, "--output", "~/D/x.part." + kind.extension, "--progress"};
      if (c.quality == Quality::mp3) expected.insert(expected.end(), audio.begin(), audio.end());
      if (ffmpeg) expected.insert(expected.end(), {"--ffmpeg-location", *ffmpeg});
      expected.insert(expected.end(), duration.begin(), duration.end());
      expected.push_back("--continue");
      const std::vector<std::string> options = downloadOptions(
          {std::string(formatChoice(c.url, c.quality).value), "~/D/x.part." + kind.extension, kind.audioOnly, ffmpeg});
      EXPECT_EQ(options, expected);
      expected.insert(expected.end(), {"--", c.url});
      EXPECT_EQ(downloadArguments(options, c.url), expected);
    }
  }
  // A renamed file's label has no MP3 case.
  EXPECT_EQ(qualityLabel(Quality::mp3), "MP3");
  EXPECT_EQ(qualityLabel(Quality::p720), "720");
  EXPECT_EQ(titleQueryArguments("-x"), (std::vector<std::string>{"--get-title", "--get-thumbnail", "--", "-x"}));
}

// The title query's answer: the first line is the title unless it is blank
// or part of the address's fallback title; the second line, when there is
// one, is the thumbnail's address either way.
TEST(EngineTitleAnswer, FirstLineTitleSecondLineThumbnail) {
  using tavix::engine_internal::readTitleAnswer;
  constexpr size_t kMaxTitle = tavix::engine_internal::TitleQueries::kMaxTitleBytes;
  const struct {
    std::string output;
    std::optional<std::string> title;
    std::optional<std::string> thumbnail;
    bool answered;
  } cases[] = {
      {" Clip: one \n https://i/t.jpg \n", "Clip: one", "https://i/t.jpg", true},
      {"Clip\n", "Clip", std::nullopt, true},
      // Part of the fallback title, or its first ten characters are.
      {"Video\nhttps://i/t.jpg\n", std::nullopt, "https://i/t.jpg", true},
      {"YouTube_Vi and more\n", std::nullopt, std::nullopt, true},
      {"   \nhttps://i/t.jpg", std::nullopt, "https://i/t.jpg", true},  // a blank title
      {"\nhttps://i/t.jpg\n", std::nullopt, std::nullopt, false},       // an empty first line
      {"", std::nullopt, std::nullopt, false},
      {"Caf\xE9\nhttps://i/t.jpg\n", std::nullopt, std::nullopt, false},  // not UTF-8
      // A title is kept to its first kMaxTitleBytes, in whole characters.
      {std::string(kMaxTitle + 100, 'a') + "\nhttps://i/t.jpg\n", std::string(kMaxTitle, 'a'), "https://i/t.jpg", true},
      {std::string(kMaxTitle - 1, 'a') + "\xC3\xA9 more", std::string(kMaxTitle - 1, 'a'), std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto answer = readTitleAnswer(c.output, "YouTube_Video");
    ASSERT_EQ(answer.has_value(), c.answered);
    if (!answer) continue;
    EXPECT_EQ(answer->title, c.title);
    EXPECT_EQ(answer->thumbnail, c.thumbnail);
  }
}

// User-perceived characters: a combining mark or a joiner belongs to the
// character before it, also right after a run of plain ASCII, and CR LF is
// one character.
TEST(EngineTextLines, CharactersAreGraphemeClusters) {
  using namespace tavix::engine_internal;
  const std::string accent = "e\xCC\x81";                                     // e and a combining acute accent
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA7";  // man, joiner, girl
  const struct {
    std::string text;
    size_t count;
    std::string prefix3;  // characterPrefix(text, 3)
    std::string within4;  // characterPrefixWithin(text, 4)
  } cases[] = {
      {"", 0, "", ""},
      {"ab", 2, "ab", "ab"},
      {"abcdef", 6, "abc", "abcd"},
      {"ab" + accent + "d", 4, "ab" + accent, "ab"},
      {"abc" + accent, 4, "abc", "abc"},
      {"abcd" + accent, 5, "abc", "abcd"},
      {"a" + family + "b", 3, "a" + family + "b", "a"},
      {"a\r\nbc", 4, "a\r\nb", "a\r\nb"},
      {"\x1B[31mx", 6, "\x1B[3", "\x1B[31"},
      {"\xD0\xB6\xD0\xB6\xD0\xB6\xD0\xB6", 4, "\xD0\xB6\xD0\xB6\xD0\xB6", "\xD0\xB6\xD0\xB6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(characterCount(c.text), c.count);
    EXPECT_EQ(characterPrefix(c.text, 3), c.prefix3);
    EXPECT_EQ(characterPrefixWithin(c.text, 4), c.within4);
  }
}

class EngineNaming : public EngineUnit {
 protected:
  testkit::VirtualClockScope clockScope;
  std::string stamp() const {
    return platform::DateFormatter::local("HH_mm_ss").format(platform::Clock::current()->now());
  }
};

TEST_F(EngineNaming, CreateUniqueFilename) {
  EXPECT_EQ(manager->createUniqueFilename("a/b:c?*d", "720", "mp4"), "a_b_c__d_720.mp4");
  EXPECT_EQ(manager->createUniqueFilename("", "720", "mp4"), "YouTube_Video_720.mp4");
  EXPECT_TRUE(printed("⚠️ Empty video title, using fallback: YouTube_Video"));
  EXPECT_EQ(manager->createUniqueFilename("Morvessa", "MP3", "mp3"), "YouTube_Video_MP3.mp3");
  ASSERT_FALSE(platform::fs::writeFile(downloads + "/YouTube_Video_720.mp4", "x"));
  EXPECT_EQ(manager->createUniqueFilename("", "720", "mp4"), "YouTube_Video_720_" + stamp() + ".mp4");
  EXPECT_TRUE(printed("   File exists, adding timestamp: 'YouTube_Video_720_" + stamp() + ".mp4'"));
  // A downloader's partial file counts as taken too.
  ASSERT_FALSE(platform::fs::writeFile(downloads + "/T_720.mp4.part", "x"));
  EXPECT_EQ(manager->createUniqueFilename("T", "720", "mp4"), "T_720_" + stamp() + ".mp4");
}

// A name another item holds takes its stem as a file would, before any of
// its files exist: the same stem, and one it begins with followed by "." or
// "_"; only within its folder, and never against the item's own.
TEST_F(EngineNaming, ReservedNamesTakeTheirStemInTheirFolder) {
  const struct {
    const char* held;        // the title another item holds with label 720 ...
    const char* heldFolder;  // ... in this folder
    const char* title;       // the title a name is chosen for in ~/Downloads
    bool own;                // the holder is the item the name is for
    bool taken;
  } cases[] = {
      {"T", "~/Downloads", "T", false, true},       {"T_720_b", "~/Downloads", "T", false, true},
      {"T_720.b", "~/Downloads", "T", false, true}, {"T", "~/Downloads", "T_720_b", false, false},
      {"T0", "~/Downloads", "T", false, false},     {"T", "~/Documents", "T", false, false},
      {"T", "~/Downloads", "T", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " in " + c.heldFolder + ", " + c.title + (c.own ? " (own)" : ""));
    tavix::engine_internal::OutputNames names;
    const platform::Uuid holder = platform::Uuid::random();
    const platform::Uuid other = platform::Uuid::random();
    EXPECT_EQ(names.startRun(holder, c.heldFolder, c.held, "720", "mp4").fileName, c.held + std::string("_720.mp4"));
    const std::string stem = c.title + std::string("_720");
    EXPECT_EQ(names.unique("~/Downloads", c.title, "720", "mp4", c.own ? &holder : &other),
              stem + (c.taken ? "_" + stamp() : "") + ".mp4");
  }
  // Names chosen within one second stay apart by a counter; a retry in the
  // same folder keeps its name, in another it takes a new one.
  tavix::engine_internal::OutputNames names;
  const platform::Uuid a = platform::Uuid::random();
  const platform::Uuid b = platform::Uuid::random();
  const platform::Uuid c = platform::Uuid::random();
  EXPECT_EQ(names.startRun(a, "~/Downloads", "T", "720", "mp4").fileName, "T_720.mp4");
  EXPECT_EQ(names.startRun(b, "~/Downloads", "T", "720", "mp4").fileName, "T_720_" + stamp() + ".mp4");
  EXPECT_EQ(names.startRun(c, "~/Downloads", "T", "720", "mp4").fileName, "T_720_" + stamp() + "_2.mp4");
  names.runEnded(a);
  EXPECT_EQ(names.startRun(a, "~/Downloads", "Other", "720", "mp4").fileName, "T_720.mp4");
  names.runEnded(b);
  EXPECT_EQ(names.startRun(b, "~/Documents", "T", "720", "mp4").fileName, "T_720.mp4");
}

TEST_F(EngineNaming, OverLongTitlesAreCutAtACharacterBoundary) {
  std::string title;
  for (int i = 0; i < 200; ++i) title += "ж";  // 400 bytes
  for (std::string t : {title, "a" + title, std::string(600, 'b')}) {
    std::string name = manager->createUniqueFilename(t, "1080", "mp4");
    EXPECT_TRUE(platform::Unicode::isValidUtf8(name));
    EXPECT_LE(name.size() + std::string(".part").size(), DownloadManager::kMaxFileNameBytes);
    EXPECT_EQ(name.substr(name.size() - 9), "_1080.mp4");
    // The name can really be created, with the downloader's temporary suffix.
    EXPECT_FALSE(platform::fs::writeFile(downloads + "/" + name + ".part", "x")) << name;
    // And a second one, with the time stamp and a counter, still fits.
    std::string second = manager->createUniqueFilename(t, "1080", "mp4");
    EXPECT_NE(second, name);
    EXPECT_FALSE(platform::fs::writeFile(downloads + "/" + second + ".part", "x")) << second;
  }
}

// Titles come from web pages: control characters and terminal escapes never
// reach a file name, a name never starts hidden, and the length cut keeps
// whole user-perceived characters.
TEST_F(EngineNaming, TitlesFromPagesGiveSafeNames) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18 bytes
  // Label "1080" and "mp4" leave 206 bytes for the title.
  const struct {
    std::string title;
    std::string name;
  } cases[] = {
      {"a\tb\nc\x01"
       "d\x7F"
       "e",
       "a_b_c_d_e_1080.mp4"},
      {"\x1B[31mred\x1B[0m", "_[31mred_[0m_1080.mp4"},
      {".hidden", "hidden_1080.mp4"},
      {"...", "YouTube_Video_1080.mp4"},
      {". x", " x_1080.mp4"},
      {"a.b.", "a.b._1080.mp4"},
      {std::string(205, 'a') + "e\xCC\x81", std::string(205, 'a') + "_1080.mp4"},  // e + combining acute
      {std::string(200, 'a') + family, std::string(200, 'a') + "_1080.mp4"},
      {std::string(100, 'a') + family + "b", std::string(100, 'a') + family + "b_1080.mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manager->createUniqueFilename(c.title, "1080", "mp4"), c.name) << c.title;
  }
  EXPECT_TRUE(printed("⚠️ Empty video title, using fallback: YouTube_Video"));
}

// A stem is taken by any file that begins with it and "." or "_": the
// downloader's working files of merged formats and of audio conversion.
TEST_F(EngineNaming, WorkingFilesTakeTheirStem) {
  const struct {
    std::string existing;
    bool taken;
  } cases[] = {
      {"T_720.f137.mp4.part", true}, {"T_720.f1.m4a", true}, {"T_720.mp4.ytdl", true}, {"T_720.temp.mp4", true},
      {"T_720_other.mp4", true},     {"T_7200.mp4", false},  {"T_720", false},         {"XT_720.mp4", false},
  };
  for (const auto& c : cases) {
    const std::string path = downloads + "/" + c.existing;
    ASSERT_FALSE(platform::fs::writeFile(path, "x"));
    const std::string expected = c.taken ? "T_720_" + stamp() + ".mp4" : "T_720.mp4";
    EXPECT_EQ(manager->createUniqueFilename("T", "720", "mp4"), expected) << c.existing;
    ASSERT_FALSE(platform::fs::removeItem(path));
  }
  // The audio download's pre-conversion file takes its stem too.
  ASSERT_FALSE(platform::fs::writeFile(downloads + "/T_MP3.m4a.part", "x"));
  EXPECT_EQ(manager->createUniqueFilename("T", "MP3", "mp3"), "T_MP3_" + stamp() + ".mp3");
  // The time-stamped stem and its counters are checked the same way.
  ASSERT_FALSE(platform::fs::writeFile(downloads + "/T_MP3_" + stamp() + ".mp4.part", "x"));
  ASSERT_FALSE(platform::fs::writeFile(downloads + "/T_MP3_" + stamp() + "_2.mp3", "x"));
  EXPECT_EQ(manager->createUniqueFilename("T", "MP3", "mp3"), "T_MP3_" + stamp() + "_3.mp3");
}

// An item's cancel deletes its working files: those of its folder named its
// stem, ".part." and more. A title that begins with the name another item
// holds gets a free name at once, and neither item's cancel deletes a file
// of the other.
TEST_F(EngineNaming, TitlesBeginningWithAHeldNameGetNamesOfTheirOwn) {
  using tavix::engine_internal::OutputNames;
  const struct {
    const char* title;  // beside an item holding "T_720.mp4"
    const char* name;
  } cases[] = {
      {"T_720.b", "T_720.b_720.mp4"},
      {"T_720.part", "T_720.part_720.mp4"},
      {"T_720.partial.x", "T_720.partial.x_720.mp4"},
      {"T_720.part.x", "T_720_part.x_720.mp4"},
      {"T_720.part.part.x", "T_720_part_part.x_720.mp4"},
      {"T_720..part.x", "T_720._part.x_720.mp4"},
  };
  auto filesOf = [&](const OutputNames::Reservation& reservation) {
    return std::vector<std::string>{downloads + "/" + reservation.workingFileName(),
                                    downloads + "/" + reservation.workingStem() + ".f137.mp4.part"};
  };
  for (const auto& c : cases) {
    for (const bool heldCancelled : {true, false}) {
      SCOPED_TRACE(std::string(c.title) + (heldCancelled ? ", the holder cancelled" : ", the new item cancelled"));
      OutputNames names;
      const platform::Uuid held = platform::Uuid::random();
      const platform::Uuid other = platform::Uuid::random();
      ASSERT_EQ(names.startRun(held, "~/Downloads", "T", "720", "mp4").fileName, "T_720.mp4");
      EXPECT_EQ(names.startRun(other, "~/Downloads", c.title, "720", "mp4").fileName, c.name);
      const std::vector<std::string> heldFiles = filesOf(*names.find(held));
      const std::vector<std::string> otherFiles = filesOf(*names.find(other));
      for (const auto* files : {&heldFiles, &otherFiles}) {
        for (const std::string& file : *files) ASSERT_FALSE(platform::fs::writeFile(file, "x"));
      }
      const platform::Uuid& cancelled = heldCancelled ? held : other;
      names.runEnded(cancelled);
      names.discard(cancelled);
      for (const std::string& file : heldFiles) EXPECT_EQ(platform::fs::exists(file), !heldCancelled) << file;
      for (const std::string& file : otherFiles) EXPECT_EQ(platform::fs::exists(file), heldCancelled) << file;
      for (const auto* files : {&heldFiles, &otherFiles}) {
        for (const std::string& file : *files) (void)platform::fs::removeItem(file);
      }
    }
  }
}

// A retry after the download folder changed takes a name in the new folder.
// No run resumes the working files under the old name: they go as soon as
// no run of the item is left, and the journal names them until then (a quit
// meanwhile leaves them to the next start).
TEST_F(EngineNaming, RetryInAnotherFolderLeavesNoWorkingFilesBehind) {
  using tavix::engine_internal::OutputNames;
  using tavix::engine_internal::WorkingFileJournal;
  ASSERT_FALSE(platform::fs::createDirectory(home.file("Documents")));
  const std::string part = downloads + "/T_720.part.f137.mp4.part";
  enum class After { nothingRuns, firstRunEnding, firstRunEndingThenQuit };
  const struct {
    const char* name;
    After after;
  } cases[] = {
      {"no run left", After::nothingRuns},
      {"the first run still ending", After::firstRunEnding},
      {"a quit while the first run ends", After::firstRunEndingThenQuit},
  };
  for (const auto& [name, after] : cases) {
    SCOPED_TRACE(name);
    const std::string journal = home.file(std::string("journal ") + name);
    auto names = std::make_unique<OutputNames>();
    names->setJournal(std::make_unique<WorkingFileJournal>(journal));
    const platform::Uuid id = platform::Uuid::random();
    ASSERT_EQ(names->startRun(id, "~/Downloads", "T", "720", "mp4").fileName, "T_720.mp4");
    ASSERT_FALSE(platform::fs::writeFile(part, "partial"));
    if (after == After::nothingRuns) {
      names->runEnded(id);  // it failed
      names->release(id);
    }
    const OutputNames::Reservation& retried = names->startRun(id, "~/Documents", "T", "720", "mp4");
    EXPECT_EQ(retried.expandedFolder, home.file("Documents"));
    EXPECT_EQ(retried.fileName, "T_720.mp4");
    switch (after) {
      case After::nothingRuns:
        break;
      case After::firstRunEnding:
        EXPECT_TRUE(platform::fs::exists(part)) << "removed while its downloader may still write it";
        for (int run = 0; run < 2; ++run) {
          names->runEnded(id);
          names->release(id);
        }
        break;
      case After::firstRunEndingThenQuit:
        names.reset();
        EXPECT_EQ(WorkingFileJournal(journal).removeLeftovers(), 1u);
        break;
    }
    EXPECT_FALSE(platform::fs::exists(part));
    (void)platform::fs::removeItem(part);
  }
}

class FakeFolderPanel : public tavix::FolderPanel {
 public:
  std::optional<std::string> runModal(const tavix::FolderPanelOptions& options) override {
    shown.push_back(options);
    return answer;
  }
  std::optional<std::string> answer;
  std::vector<tavix::FolderPanelOptions> shown;
};

TEST_F(EngineUnit, ChooseCustomFolderThroughThePanel) {
  manager->chooseCustomFolder();  // no panel: nothing happens
  EXPECT_EQ(manager->downloadFolder.get(), "~/Downloads");
  auto panel = std::make_shared<FakeFolderPanel>();
  manager->setFolderPanel(panel);
  const struct {
    std::optional<std::string> answer;
    std::string folder;
    std::string displayName;
  } cases[] = {
      {home.path() + "/Videos/Клипы", "~/Videos/Клипы", "Клипы"},
      {home.path(), "~", platform::fs::lastPathComponent(home.path())},
      // Only a leading home folder becomes "~": a sibling sharing its text does not.
      {home.path() + "2/x", home.path() + "2/x", "x"},
      {"/srv/media", "/srv/media", "media"},
      {std::nullopt, "/srv/media", "media"},  // cancelled: unchanged
  };
  for (const auto& c : cases) {
    panel->answer = c.answer;
    manager->chooseCustomFolder();
    EXPECT_EQ(manager->downloadFolder.get(), c.folder);
    EXPECT_EQ(manager->downloadFolderDisplayName.get(), c.displayName);
  }
  ASSERT_EQ(panel->shown.size(), 5u);
  const tavix::FolderPanelOptions& options = panel->shown[0];
  EXPECT_TRUE(options.canChooseDirectories);
  EXPECT_FALSE(options.canChooseFiles);
  EXPECT_TRUE(options.canCreateDirectories);
  EXPECT_FALSE(options.allowsMultipleSelection);
  EXPECT_EQ(options.prompt, "Выбрать папку");
  EXPECT_EQ(options.title, "Выбор папки для загрузок");
  // Downloads then go to the chosen folder.
  panel->answer = home.path() + "/Videos/Клипы";
  manager->chooseCustomFolder();
  EXPECT_EQ(manager->createUniqueFilename("T", "720", "mp4"), "T_720.mp4");
  EXPECT_TRUE(printed("   Checking path: '" + home.path() + "/Videos/Клипы/T_720.mp4'"));
}

TEST(EngineUtf8, ChunksSplitInsideACharacterAreJoined) {
  tavix::Utf8ChunkDecoder decoder;
  std::string text = "ERROR: Привет ✓ 😀\n";
  std::string joined;
  // Every split point, including inside 2-, 3- and 4-byte characters.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    tavix::Utf8ChunkDecoder d;
    std::string out;
    if (auto a = d.decode(text.substr(0, cut))) out += *a;
    if (auto b = d.decode(text.substr(cut))) out += *b;
    EXPECT_EQ(out, text) << cut;
  }
  EXPECT_FALSE(decoder.decode(""));
  EXPECT_EQ(decoder.decode("ok"), "ok");
  EXPECT_FALSE(decoder.decode("\xD0"));
  decoder.finish();
  EXPECT_EQ(decoder.decode("ok"), "ok");
}

// Ill-formed bytes cost only themselves: the rest of the read, an ERROR line
// included, is kept and classified.
TEST(EngineUtf8, InvalidBytesAreReplacedNotDropped) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string chunk;
    std::string text;
  } cases[] = {
      {"\xFF\xFE", replacement + replacement},
      {"ab\xC0\xAF"
       "cd",
       "ab" + replacement + replacement + "cd"},                                // overlong "/"
      {"x\xED\xA0\x80y", "x" + replacement + replacement + replacement + "y"},  // a surrogate
      {"\xE2\x9C"
       "z",
       replacement + "z"},  // a cut sequence inside the chunk
      {"WARNING: caf\xE9\nERROR: Video unavailable\n", "WARNING: caf" + replacement + "\nERROR: Video unavailable\n"},
  };
  for (const auto& c : cases) {
    tavix::Utf8ChunkDecoder decoder;
    auto text = decoder.decode(c.chunk);
    ASSERT_TRUE(text) << c.chunk;
    EXPECT_EQ(*text, c.text) << c.chunk;
    EXPECT_TRUE(platform::Unicode::isValidUtf8(*text));
  }
  tavix::Utf8ChunkDecoder decoder;
  // A character cut at the end of a read still waits for the next one.
  EXPECT_EQ(decoder.decode("ERROR: \xFF Private video \xD0"), "ERROR: " + replacement + " Private video ");
  EXPECT_EQ(decoder.decode("\xB6\n"), "ж\n");
  EXPECT_EQ(DownloadManager::classifyError(*tavix::Utf8ChunkDecoder().decode("ERROR: \xFF\xFE"
                                                                             "broken page\n"),
                                           1),
            replacement + replacement + "broken page");
}

// Loads one thumbnail and waits for its end; none when it never started.
std::optional<std::optional<platform::Bytes>> loadThumbnailNow(const std::string& url) {
  std::promise<std::optional<platform::Bytes>> done;
  auto future = done.get_future();
  bool started = tavix::engine_internal::loadThumbnail(
      url, DownloadManager::kMaxThumbnailBytes, 30,
      [&](std::optional<platform::Bytes> data) { done.set_value(std::move(data)); });
  if (!started) return std::nullopt;
  return future.get();
}

std::string fixtureText(const std::string& name) {
  std::ifstream in(testkit::sourceDir() + "/Tavix_YouTube/engine/tests/fixtures/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EngineThumbnail, OnlyHttpWithinTheCap) {
  testkit::LoopbackServer server;
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'p');
  server.on("GET", "/small.png", testkit::Answer::text(200, png, "image/png"));
  server.on("GET", "/missing.png", testkit::Answer::text(404, png, "image/png"));
  // A thumbnail fits well within the cap; three MiB are past it.
  server.on("GET", "/huge.png", testkit::Answer::text(200, png + std::string(3 * 1024 * 1024, 'p'), "image/png"));
  auto small = loadThumbnailNow(server.url("/small.png"));
  ASSERT_TRUE(small && *small);
  EXPECT_TRUE(tavix::Thumbnail::fromData(**small));
  for (const char* refused : {"/huge.png", "/missing.png"}) {
    auto answer = loadThumbnailNow(server.url(refused));
    ASSERT_TRUE(answer) << refused;
    EXPECT_FALSE(*answer) << refused;
  }
  EXPECT_FALSE(loadThumbnailNow("file:///etc/passwd"));
  EXPECT_FALSE(loadThumbnailNow("ftp://127.0.0.1/x.png"));
  EXPECT_FALSE(tavix::Thumbnail::fromData(platform::Bytes{'<', 'h', 't', 'm', 'l'}));
}

// Small compressed answers that inflate to 64-256 MiB, eight rows at once
// for each encoding: every load ends with none, and no more than the cap
// of decoded bytes is ever taken from one of them.
TEST(EngineThumbnail, CompressionBombsEndAtTheCap) {
  testkit::LoopbackServer server;
  server.on("GET", "/bomb.gz",
            testkit::Answer::text(200, fixtureText("bomb.gz"), "image/png").withHeader("Content-Encoding", "gzip"));
  server.on("GET", "/bomb.br",
            testkit::Answer::text(200, fixtureText("bomb.br"), "image/png").withHeader("Content-Encoding", "br"));
  server.on("GET", "/bomb.zst",
            testkit::Answer::text(200, fixtureText("bomb.zst"), "image/png").withHeader("Content-Encoding", "zstd"));
  for (const char* path : {"/bomb.gz", "/bomb.br", "/bomb.zst"}) {
    SCOPED_TRACE(path);
    std::vector<std::future<std::optional<platform::Bytes>>> rows;
    for (int row = 0; row < 8; ++row) {
      auto done = std::make_shared<std::promise<std::optional<platform::Bytes>>>();
      rows.push_back(done->get_future());
      ASSERT_TRUE(tavix::engine_internal::loadThumbnail(
          server.url(path), DownloadManager::kMaxThumbnailBytes, 30,
          [done](std::optional<platform::Bytes> data) { done->set_value(std::move(data)); }));
    }
    for (auto& row : rows) EXPECT_FALSE(row.get());
  }
}

}  // namespace

// ---------------------------------------------------------------- file check

namespace {

using tavix::engine_internal::mediaCheckFailure;
using tavix::engine_internal::PacketListing;
using tavix::engine_internal::reportedDuration;

// The media tool's listing, fed in pieces of `chunk` bytes.
PacketListing listed(const std::string& output, size_t chunk) {
  PacketListing listing;
  for (size_t at = 0; at < output.size(); at += chunk) listing.feed(std::string_view(output).substr(at, chunk));
  listing.finish();
  return listing;
}

}  // namespace

// The listing's packets give the span they cover whatever the chunks; odd
// lines are skipped, a line longer than the bound is skipped whole.
TEST(EngineFileCheck, PacketListingCoversItsPackets) {
  const std::string longLine =
      "packet|pts_time=" + std::string(PacketListing::kMaxLineBytes, '9') + "|duration_time=1\n";
  struct Case {
    const char* name;
    std::string output;
    uint64_t packets;
    std::optional<double> covered;
    std::optional<double> header;
  } cases[] = {
      {"two streams",
       "packet|pts_time=-0.023220|duration_time=0.023220|side_data|\n\npacket|pts_time=0.000000|"
       "duration_time=0.100000\npacket|pts_time=3.900000|duration_time=0.100000\nformat|duration=4.000000\n",
       3, 4.02322, 4.0},
      {"no packets, header only", "format|duration=4.000000\n", 0, std::nullopt, 4.0},
      {"absent times",
       "packet|pts_time=N/A|duration_time=N/A\npacket|pts_time=1.5|duration_time=N/A\nformat|duration=N/A", 1, 0.0,
       std::nullopt},
      {"nonsense numbers",
       "packet|pts_time=1e308|duration_time=1\npacket|pts_time=nan|duration_time=1\n"
       "packet|pts_time=2|duration_time=-5\nformat|duration=-1\n",
       1, 0.0, std::nullopt},
      {"a line too long", longLine + "packet|pts_time=1|duration_time=1\n", 1, 1.0, std::nullopt},
      {"no line break at the end", "packet|pts_time=0|duration_time=2", 1, 2.0, std::nullopt},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
      SCOPED_TRACE(std::string(c.name) + " in chunks of " + std::to_string(chunk));
      const PacketListing listing = listed(c.output, chunk);
      EXPECT_EQ(listing.packetCount(), c.packets);
      ASSERT_EQ(listing.coveredSeconds().has_value(), c.covered.has_value());
      if (c.covered) {
        EXPECT_NEAR(*listing.coveredSeconds(), *c.covered, 1e-9);
      }
      EXPECT_EQ(listing.headerSeconds(), c.header);
    }
  }
}

TEST(EngineFileCheck, VerdictAndReportedDuration) {
  EXPECT_EQ(reportedDuration("[duration] 212.5"), 212.5);
  EXPECT_EQ(reportedDuration("[duration] 42\r"), 42.0);
  for (const char* none :
       {"[duration] NA", "[duration] ", "[duration] -3", "[duration] 1e99", "duration 4", "[download] 4"}) {
    EXPECT_FALSE(reportedDuration(none).has_value()) << none;
  }
  const PacketListing whole = listed("packet|pts_time=0|duration_time=4\nformat|duration=4\n", 4096);
  const PacketListing cut = listed("packet|pts_time=0|duration_time=2.5\nformat|duration=62.9\n", 4096);
  const PacketListing empty = listed("format|duration=4\n", 4096);
  struct Case {
    const char* name;
    int status;
    const PacketListing& listing;
    std::optional<double> reported;
    std::optional<std::string> failure;
  } cases[] = {
      {"whole by its header", 0, whole, std::nullopt, std::nullopt},
      {"whole by the report, within a second", 0, whole, 4.9, std::nullopt},
      {"short of the report", 0, whole, 5.1, "Download incomplete - 0:04 of 0:05 received"},
      {"cut, by its header", 0, cut, std::nullopt, "Download incomplete - 0:02 of 1:02 received"},
      {"an hour reported", 0, cut, 3725, "Download incomplete - 0:02 of 1:02:05 received"},
      {"no packets", 0, empty, 4.0, "Downloaded file is damaged or missing"},
      {"the tool failed", 1, whole, 4.0, "Downloaded file is damaged or missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(mediaCheckFailure(c.status, c.listing, c.reported), c.failure) << c.name;
}

// The downloader's report lines are found whatever the reads cut: the first
// duration line counts, the last source line, and a line longer than the
// bound is skipped whole.
TEST(EngineFileCheck, ReportLinesWhateverTheChunks) {
  using tavix::engine_internal::ReportLines;
  const std::string tooLong = "[source] " + std::string(ReportLines::kMaxLineBytes, 'x') + "\n";
  struct Case {
    const char* name;
    std::string output;
    std::optional<double> duration;
    std::optional<std::string> source;
  } cases[] = {
      {"both, among progress",
       "[download]  5.0% of 1.00MiB\r[duration] 20.5\n[download] 100% of 1.00MiB\r"
       "[source] /d/Clip_MP3.part.m4a\n[ExtractAudio] Destination: x\n",
       20.5, "/d/Clip_MP3.part.m4a"},
      {"the first duration, the last source", "[duration] NA\n[duration] 4\n[source] /d/a\n[source] /d/b\n",
       std::nullopt, "/d/b"},
      {"a line without its break at the end", "[source] /d/ж.m4a", std::nullopt, std::nullopt},
      {"a line too long", tooLong + "[duration] 3\n", 3.0, std::nullopt},
      {"not at the start of a line", "x [duration] 3\nx [source] /d/a\n[source] \n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t(1), size_t(5), size_t(1 << 20)}) {
      SCOPED_TRACE(std::string(c.name) + " in chunks of " + std::to_string(chunk));
      ReportLines reports;
      for (size_t at = 0; at < c.output.size(); at += chunk) reports.feed(std::string_view(c.output).substr(at, chunk));
      EXPECT_EQ(reports.duration(), c.duration);
      EXPECT_EQ(reports.source(), c.source);
    }
  }
}

// ---------------------------------------------------------------- working-file journal

using tavix::engine_internal::JournalRecord;
using tavix::engine_internal::WorkingFileJournal;
using tavix::engine_internal::WorkingName;

TEST(EngineJournal, RecordsRoundTripAndDamagedOnesNameNothing) {
  const JournalRecord record = {{{"/home/u/Downloads", "Clip \"one\"_720"}, {"/tmp/x", "Ж_MP3"}},
                                {{4194304, 18446744073709551615u, "b0"}, {2, 0, ""}}};
  EXPECT_EQ(WorkingFileJournal::decode(WorkingFileJournal::encode(record)), record);
  EXPECT_EQ(WorkingFileJournal::decode(WorkingFileJournal::encode({})), JournalRecord{});
  // A record written before processes were kept.
  EXPECT_EQ(WorkingFileJournal::decode("{\"names\":[{\"folder\":\"/a\",\"stem\":\"x\"}]}"),
            (JournalRecord{{{"/a", "x"}}, {}}));
  const std::string names = "{\"names\":[],";
  for (const std::string& damaged : std::vector<std::string>{
           "", "{", "[]", "{\"names\":{}}", "{\"names\":[1]}", "{\"names\":[{\"folder\":\"/a\"}]}",
           "{\"names\":[{\"folder\":\"relative\",\"stem\":\"x\"}]}",
           "{\"names\":[{\"folder\":\"/a\",\"stem\":\"a/b\"}]}", "{\"names\":[{\"folder\":\"/a\",\"stem\":\"..\"}]}",
           "{\"names\":[{\"folder\":\"/a\",\"stem\":\"\"}]}", names + "\"processes\":{}}",
           names + "\"processes\":[{\"pid\":5,\"start\":1}]}",
           names + "\"processes\":[{\"pid\":1,\"start\":1,\"boot\":\"b\"}]}",
           names + "\"processes\":[{\"pid\":-5,\"start\":1,\"boot\":\"b\"}]}",
           names + "\"processes\":[{\"pid\":4194305,\"start\":1,\"boot\":\"b\"}]}",
           names + "\"processes\":[{\"pid\":\"5\",\"start\":1,\"boot\":\"b\"}]}",
           names + "\"processes\":[{\"pid\":5,\"start\":-1,\"boot\":\"b\"}]}",
           names + "\"processes\":[{\"pid\":5.5,\"start\":1,\"boot\":\"b\"}]}"}) {
    EXPECT_FALSE(WorkingFileJournal::decode(damaged).has_value()) << damaged;
  }
  EXPECT_FALSE(WorkingFileJournal::decode(std::string(WorkingFileJournal::kMaxRecordBytes + 1, ' ')).has_value());
}

// The process log's lines: whole ones name a process each; a line cut short
// (no line break: a kill during its write) and any line that names no
// possible process are skipped, the lines around them kept.
TEST(EngineJournal, TheProcessLogKeepsWholeLinesThatNameAProcess) {
  using platform::ProcessIdentity;
  const std::vector<ProcessIdentity> processes = {{4194304, 18446744073709551615u, "b0"}, {2, 0, ""}, {77, 5, "boot"}};
  EXPECT_EQ(WorkingFileJournal::decodeProcessLog(WorkingFileJournal::encodeProcessLog(processes)), processes);
  // A boot that is no single word cannot be logged: it is left out.
  EXPECT_EQ(WorkingFileJournal::encodeProcessLog({{9, 1, "a b"}, {9, 1, "a\nb"}, {77, 5, "boot"}}), "77 5 boot\n");
  const struct {
    std::string text;
    std::vector<ProcessIdentity> expected;
  } cases[] = {
      {"", {}},
      {"77 5 boot", {}},
      {"77 5 boot\n78 6 bo", {{77, 5, "boot"}}},
      {"\n77 5 boot\n\n", {{77, 5, "boot"}}},
      {"77 5\n1 5 b\n-5 5 b\n4194305 5 b\n5.5 5 b\n5 -1 b\n5 x b\n 5 5 b\n5 5 a b\n78 6 b\n", {{78, 6, "b"}}},
      {std::string(WorkingFileJournal::kMaxRecordBytes, ' ') + "\n77 5 boot\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(WorkingFileJournal::decodeProcessLog(c.text), c.expected) << c.text;
}

// The process log takes, in one write, the running children it does not
// list yet; it starts afresh once it has grown long and none of what it
// lists runs, is replaced by what runs once full (never emptied while some of
// it runs), and goes once nothing runs. It is written without a sync and no
// record is written for it.
TEST_F(EngineUnit, TheProcessLogAppendsOnlyTheChildrenItLacks) {
  using platform::ProcessIdentity;
  const std::string folder = home.file("journal");
  auto process = [](int n) { return ProcessIdentity{100 + n, static_cast<uint64_t>(n), "boot"}; };
  auto logged = [&] {
    for (const std::string& file : platform::fs::contentsOfDirectory(folder).valueOr({})) {
      if (file.ends_with(".processes")) {
        return WorkingFileJournal::decodeProcessLog(
            platform::fs::readTextFile(folder + "/" + file, SIZE_MAX).valueOr(""));
      }
    }
    return std::vector<ProcessIdentity>{ProcessIdentity{0, 0, "no log"}};
  };
  enginetest::JournalWrites writes(folder);
  WorkingFileJournal journal(folder);
  std::vector<ProcessIdentity> grown = {process(5)};
  std::vector<ProcessIdentity> batch;
  for (int n = 10; grown.size() < WorkingFileJournal::kLogRestartLines; ++n) {
    grown.push_back(process(n));
    batch.push_back(process(n));
  }
  const struct {
    const char* name;
    std::vector<ProcessIdentity> running;
    int writes;
    std::vector<ProcessIdentity> logged;
  } steps[] = {
      {"the first", {process(1)}, 1, {process(1)}},
      {"one more beside it", {process(1), process(2)}, 1, {process(1), process(2)}},
      {"nothing new", {process(2)}, 0, {process(1), process(2)}},
      {"none of the logged runs", {process(3), process(4)}, 1, {process(1), process(2), process(3), process(4)}},
      {"nothing runs", {}, 0, {ProcessIdentity{0, 0, "no log"}}},
      {"afresh after that", {process(5)}, 1, {process(5)}},
      {"grown long", batch, 1, grown},
      {"none of the grown log runs", {process(200)}, 1, {process(200)}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const int before = writes.logWrites;
    journal.recordProcesses(step.running);
    EXPECT_EQ(writes.logWrites - before, step.writes);
    EXPECT_EQ(logged(), step.logged);
  }
  EXPECT_EQ(writes.records, 0);
  EXPECT_EQ(writes.folderSyncs, 0);

  std::vector<ProcessIdentity> full;
  for (int n = 0; n < static_cast<int>(WorkingFileJournal::kMaxProcesses); ++n) full.push_back(process(n));
  journal.recordProcesses(full);
  ASSERT_EQ(logged().size(), WorkingFileJournal::kMaxProcesses);
  journal.recordProcesses({full.back(), process(-1)});
  EXPECT_EQ(logged(), (std::vector<ProcessIdentity>{full.back(), process(-1)}));
  journal.recordProcesses({full.back(), process(-1), process(-2)});
  EXPECT_EQ(logged(), (std::vector<ProcessIdentity>{full.back(), process(-1), process(-2)}));
}

// A record left by a manager that is gone has its working files removed, but
// only files of its names (stem + "."), and a damaged record removes nothing.
TEST_F(EngineUnit, LeftoversOfGoneManagersAreRemoved) {
  const std::string folder = home.file("journal");
  for (const char* file : {"X_720.mp4.part", "X_720.f137.mp4", "X_720_12_00_00.mp4", "X_7200.mp4", "Y_720.mp4.part"}) {
    ASSERT_FALSE(platform::fs::writeFile(downloads + "/" + file, "x"));
  }
  ASSERT_FALSE(platform::fs::createDirectory(downloads + "/X_720.d"));
  WorkingFileJournal alive(folder);
  alive.record({{downloads, "Y_720"}});
  {
    WorkingFileJournal gone(folder);
    gone.record({{downloads, "X_720"}});
    EXPECT_EQ(WorkingFileJournal(folder).removeLeftovers(), 0u) << "a running manager's files went";
  }  // gone: quit or killed, its lock is free
  ASSERT_FALSE(platform::fs::writeFile(folder + "/damaged.json", "{\"names\":[{\"folder\":\"/\",\"stem\":\"\"}]}"));
  EXPECT_EQ(WorkingFileJournal(folder).removeLeftovers(), 2u);
  auto left = platform::fs::contentsOfDirectory(downloads).value();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"X_720.d", "X_7200.mp4", "X_720_12_00_00.mp4", "Y_720.mp4.part"}));
  // Only the running manager's record and lock are left.
  EXPECT_EQ(platform::fs::contentsOfDirectory(folder).value().size(), 2u);
}

// A gone manager's record that is a FIFO, a link to a device or an oversized
// file is damaged: found at once without reading it, it ends and removes
// nothing, and goes with its lock.
TEST_F(EngineUnit, ARecordThatIsNotARegularFileOfARecordsSizeIsDamagedAndGoes) {
  const std::string folder = home.file("journal");
  const std::string record = folder + "/gone.json";
  ASSERT_FALSE(platform::fs::writeFile(downloads + "/X_720.part.mp4", "x"));
  for (const testkit::UnreadableFile& unreadable : testkit::unreadableFiles()) {
    SCOPED_TRACE(unreadable.name);
    testkit::placeUnreadableFile(record, unreadable.kind, uint64_t(200) << 20);
    testkit::FifoUnblocker unblocker(record);
    const uint64_t before = testkit::bytesReadSoFar();
    EXPECT_EQ(WorkingFileJournal(folder).removeLeftovers(), 0u);
    EXPECT_LT(testkit::bytesReadSoFar() - before, testkit::kNegligibleRead);
    EXPECT_FALSE(unblocker.unblocked()) << "the read waited for the FIFO's writer";
    EXPECT_EQ(platform::fs::contentsOfDirectory(folder).value(), std::vector<std::string>{});
  }
  EXPECT_TRUE(platform::fs::exists(downloads + "/X_720.part.mp4"));
}

// A process group of its own (not guarded, as if the guard had failed): a
// shell with a sleeping child, returned once the child runs.
std::unique_ptr<platform::Task> leftRunning() {
  auto task = std::make_unique<platform::Task>();
  task->setExecutablePath("/bin/sh");
  task->setArguments({"-c", "sleep 1000 & echo; wait"});
  task->setOwnProcessGroup(true);
  auto started = std::make_shared<std::promise<void>>();
  task->setStdoutHandler([started](std::string_view bytes) {
    if (!bytes.empty()) started->set_value();
  });
  EXPECT_FALSE(task->launch().has_value());
  EXPECT_EQ(started->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return task;
}

platform::ProcessIdentity identityOf(const platform::Task& task) {
  return platform::ProcessIdentity::of(task.processIdentifier()).value_or(platform::ProcessIdentity{});
}

// The children a gone manager's record lists that still run (its guard did
// not end them) are ended, each with its group, before its working files
// go. A process that has the number of one of them but started later, and
// a running manager's children, are left alone.
TEST_F(EngineUnit, LeftoverChildrenOfGoneManagersAreEnded) {
  const std::string folder = home.file("journal");
  ASSERT_FALSE(platform::fs::writeFile(downloads + "/X_720.part.mp4", "x"));
  auto left = leftRunning();
  auto later = leftRunning();
  auto running = leftRunning();
  platform::ProcessIdentity earlier = identityOf(*later);
  earlier.startTime -= 1;
  WorkingFileJournal alive(folder);
  alive.recordProcesses({identityOf(*running)});
  {
    WorkingFileJournal gone(folder);
    gone.record({{downloads, "X_720.part"}});
    gone.recordProcesses({identityOf(*left), earlier});
  }
  EXPECT_EQ(WorkingFileJournal(folder).removeLeftovers(), 1u);
  EXPECT_FALSE(platform::ProcessIdentity::groupHasLiveMembers(left->processIdentifier()));
  EXPECT_TRUE(printed("🧹 Ended 2 child processes an earlier run left running")) << "the shell and its child";
  EXPECT_TRUE(platform::ProcessIdentity::groupHasLiveMembers(later->processIdentifier()));
  EXPECT_TRUE(platform::ProcessIdentity::groupHasLiveMembers(running->processIdentifier()));
  later->kill();
  running->kill();
}

// A gone manager's child that has ended but was not yet reaped (a guard
// that killed its group when its manager was killed) ran no longer: it is
// neither counted nor reported as ended.
TEST_F(EngineUnit, AnEndedChildNotYetReapedIsNotCountedAsLeftRunning) {
  const std::string folder = home.file("journal");
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  pid_t ended = 0;
  ASSERT_EQ(::posix_spawn(&ended, program, nullptr, &attr, argv, environ), 0);
  posix_spawnattr_destroy(&attr);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  {
    WorkingFileJournal gone(folder);
    gone.recordProcesses({platform::ProcessIdentity::of(ended).value()});
  }
  WorkingFileJournal(folder).removeLeftovers();
  for (const std::string& line : console.lines()) EXPECT_FALSE(line.starts_with("🧹 Ended")) << line;
  EXPECT_EQ(::waitpid(ended, nullptr, 0), ended);
}

// A journal draws its record's id at its first record: starting one (and
// removing leftovers) draws no random number, as the first draw starts the
// system's random source, which the window's start does without. The id then
// stays: later records replace the one record.
TEST_F(EngineUnit, AJournalDrawsItsIdAtItsFirstRecord) {
  struct CountingSource : platform::RandomSource {
    void fill(std::span<uint8_t> out) override {
      ++fills;
      platform::RandomSource::system()->fill(out);
    }
    int fills = 0;
  };
  auto source = std::make_shared<CountingSource>();
  const std::shared_ptr<platform::RandomSource> previous = platform::RandomSource::current();
  platform::RandomSource::setCurrent(source);
  struct Restore {
    std::shared_ptr<platform::RandomSource> source;
    ~Restore() { platform::RandomSource::setCurrent(source); }
  } restore{previous};

  const std::string folder = home.file("journal");
  WorkingFileJournal journal(folder);
  EXPECT_EQ(journal.removeLeftovers(), 0u);
  EXPECT_EQ(source->fills, 0);
  journal.record({{downloads, "A_720"}});
  EXPECT_EQ(source->fills, 1);
  journal.record({{downloads, "B_720"}});
  EXPECT_EQ(source->fills, 1);
  const auto files = platform::fs::contentsOfDirectory(folder).value();
  EXPECT_EQ(files.size(), 2u) << "one record and its lock";
}

// A record is written only when it names a working name the one on disk does
// not, and is then on disk, folder and all, when record() returns (its
// downloader may write next); names dropped and processes write no record. A
// power loss at any step leaves a record that still names every name
// recorded.
TEST_F(EngineUnit, AJournalWritesItsRecordOnlyForNewNames) {
  const std::string folder = home.file("root/journal");
  const platform::ProcessIdentity process{4242, 17, "boot"};
  const std::vector<std::vector<WorkingName>> names = {
      {{downloads, "A_720.part"}}, {{downloads, "A_720.part"}}, {},
      {{downloads, "B_720.part"}}, {{downloads, "B_720.part"}}, {{downloads, "A_720.part"}, {downloads, "B_720.part"}},
      {{downloads, "B_720.part"}}};
  // Which records name a name the one on disk does not: the first, the fourth and the sixth.
  auto saves = [&](WorkingFileJournal& journal) {
    return std::vector<std::function<void()>>{
        [&] { journal.record(names[0]); },    [&] { journal.recordProcesses({process}); },
        [&] { journal.record(names[2]); },    [&] { journal.record(names[3]); },
        [&] { journal.recordProcesses({}); }, [&] { journal.record(names[5]); },
        [&] { journal.record(names[6]); }};
  };
  {
    enginetest::JournalWrites writes(folder);
    WorkingFileJournal journal(folder);
    for (const auto& save : saves(journal)) save();
    EXPECT_EQ(writes.records, 3);
    EXPECT_EQ(writes.folderSyncs, 3);
  }
  ASSERT_FALSE(platform::fs::removeItem(folder));
  WorkingFileJournal journal(folder);
  testkit::expectSavesSurvivePowerLoss(home.file("root"), saves(journal), [&](size_t reported, size_t) {
    std::vector<WorkingName> found;
    for (const std::string& file : platform::fs::contentsOfDirectory(folder).valueOr({})) {
      if (!file.ends_with(".json") || file.front() == '.') continue;
      auto record = WorkingFileJournal::decode(
          platform::fs::readTextFile(folder + "/" + file, WorkingFileJournal::kMaxRecordBytes).valueOr(""));
      ASSERT_TRUE(record.has_value()) << "a damaged record";
      found = record->names;
    }
    for (const WorkingName& name : reported ? names[reported - 1] : std::vector<WorkingName>()) {
      EXPECT_NE(std::find(found.begin(), found.end(), name), found.end()) << name.stem << " lost";
    }
  });
}
