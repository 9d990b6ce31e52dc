/*
 * Tests MappedFile::open in two ways. The first test checks that the bytes it returns stay
 * readable after the file's name is removed. The second checks that it returns null, without
 * waiting, for a missing path, an empty file, a folder, a FIFO and a link to the zero device.
 * SetUp gives each test a fresh folder made by mkdtemp under the system temporary directory, and
 * TearDown removes that folder with everything in it. write() places a file with the given bytes
 * in that folder and returns its path.
 */
#include "platform/runtime/MappedFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/UnreadableFiles.h"

namespace platform {
namespace {

class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "mapped-file-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer it is given, so after a successful call
    // `pattern` holds the name of the folder it made.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = m_folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string m_folder;
};

TEST_F(MappedFileTest, HoldsTheFilesBytesAfterTheFileIsGone) {
  // The length 18 is passed so that the string keeps its embedded zero bytes; the C-string
  // constructor would stop at the first one.
  const std::string bytes("PICT\0\1\2\3 and more", 18);
  const std::string path = write("picture", bytes);
  auto file = MappedFile::open(path);
  ASSERT_NE(file, nullptr);
  // Removing the name only after open shows that the returned bytes no longer depend on the path.
  std::filesystem::remove(path);
  EXPECT_EQ(file->bytes(), bytes);
}

// A FIFO gives nothing at once: the open does not wait for its writer.
TEST_F(MappedFileTest, NothingForAMissingEmptyOrNonRegularFile) {
  testkit::placeUnreadableFile(m_folder + "/fifo", testkit::UnreadableFileKind::fifo, 0);
  testkit::placeUnreadableFile(m_folder + "/zero", testkit::UnreadableFileKind::linkToZeroDevice, 0);
  // m_folder itself is the folder case, and "missing" is never created.
  const std::string cases[] = {m_folder + "/missing", write("empty", ""), m_folder, m_folder + "/fifo",
                               m_folder + "/zero"};
  for (const std::string& path : cases) {
    testkit::FifoUnblocker unblocker(path);
    EXPECT_EQ(MappedFile::open(path), nullptr) << path;
    EXPECT_FALSE(unblocker.unblocked()) << path;
  }
}

}  // namespace
}  // namespace platform
