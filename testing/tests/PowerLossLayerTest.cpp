// The power-loss layer keeps only what was synced: a plain write is gone, or
// an empty file once a sync of its folder kept its name; an atomic replace is
// the old or the new file at every step; a move whose folders were never
// synced is undone.
#include "testing/PowerLossLayer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/storage/FileSystem.h"
#include "testing/TempHome.h"

namespace testkit {
namespace {

namespace fs = platform::fs;

std::optional<std::string> contents(const std::string& path) {
  platform::Result<std::string> text = fs::readTextFile(path, SIZE_MAX);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

TEST(PowerLossLayerTest, KeepsOnlyWhatWasSynced) {
  TempHome home;
  const std::string root = home.file("disk");
  ASSERT_FALSE(fs::createDirectory(root + "/from"));
  ASSERT_FALSE(fs::createDirectory(root + "/to"));
  ASSERT_FALSE(fs::writeFile(root + "/replaced", std::string_view("old")));
  ASSERT_FALSE(fs::writeFile(root + "/from/moved", std::string_view("moved")));

  PowerLossLayer layer(root);
  ASSERT_FALSE(fs::writeFile(root + "/plain", std::string_view("plain")));
  ASSERT_FALSE(fs::writeFileAtomically(root + "/replaced", std::string_view("new")));
  ASSERT_FALSE(fs::moveItem(root + "/from/moved", root + "/to/moved"));
  layer.stop();
  EXPECT_GT(layer.steps(), 0u);

  for (size_t step = 0; step <= layer.steps(); ++step) {
    SCOPED_TRACE("after step " + std::to_string(step));
    layer.restoreAfterPowerLoss(step);
    const std::optional<std::string> replaced = contents(root + "/replaced");
    EXPECT_TRUE(replaced == "old" || replaced == "new") << replaced.value_or("(none)");
    EXPECT_NE(contents(root + "/plain"), "plain");
    EXPECT_EQ(contents(root + "/from/moved"), "moved");
    EXPECT_EQ(contents(root + "/to/moved"), std::nullopt);
  }
  EXPECT_EQ(contents(root + "/replaced"), "new");
  EXPECT_EQ(contents(root + "/plain"), "");
  // The hidden copy was renamed before its folder was synced: it never shows.
  EXPECT_EQ(fs::contentsOfDirectory(root).valueOr({}), (std::vector<std::string>{"from", "plain", "replaced", "to"}));
}

}  // namespace
}  // namespace testkit
