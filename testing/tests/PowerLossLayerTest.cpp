// The power-loss layer keeps only what was synced: a plain write is gone, or
// an empty file once a sync of its folder kept its name; an atomic replace is
// the old or the new file at every step; a move whose folders were never
// synced is undone.
#include "testing/PowerLossLayer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "platform/storage/FileSystem.h"
#include "testing/ReadOnlyDisk.h"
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
  ASSERT_FALSE(fs::moveItem(root + "/from/moved", root + "/to/moved", fs::FolderSync::no));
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

void exec(sqlite3* db, const char* sql) {
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
}

// The layer sees SQLite's own files: with SQLite's default journal, deleted
// at each commit without a sync of its folder, a power loss right after a
// reported commit brings the journal back, and the next open rolls that
// commit back.
TEST(PowerLossLayerTest, SeesSqliteRollBackAReportedCommitOfItsDefaultJournal) {
  TempHome home;
  const std::string path = home.file("store.sqlite");
  sqlite3* db = nullptr;
  PowerLossLayer layer(home.path());
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  exec(db, "CREATE TABLE t (v TEXT)");
  exec(db, "INSERT INTO t VALUES ('first')");
  exec(db, "UPDATE t SET v = 'second'");
  sqlite3_close(db);
  layer.stop();
  EXPECT_EQ(layer.unobserved(), std::vector<std::string>());
  // The second commit's journal, made in a synced folder, replaced the first's.
  layer.restoreAfterPowerLoss(layer.steps());
  EXPECT_EQ(sqliteRows(path, "SELECT v FROM t"), "first") << "the second commit, reported, is rolled back";
}

// A change below the root by a connection opened before the layer is not
// seen step by step: the layer names its files instead of missing them.
TEST(PowerLossLayerTest, NamesTheFilesOfAConnectionOpenedBeforeIt) {
  TempHome home;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(home.file("early.sqlite").c_str(), &db), SQLITE_OK);
  exec(db, "CREATE TABLE t (v TEXT)");
  {
    PowerLossLayer layer(home.path());
    exec(db, "INSERT INTO t VALUES ('unseen')");
    layer.stop();
    EXPECT_NE(layer.unobserved(), std::vector<std::string>());
  }
  sqlite3_close(db);
}

// The layer and a read-only disk made inside or around each other each
// work while they live and put back the calls they found: inside the layer,
// the disk refuses; after it, the layer sees SQLite's commits again; inside
// the disk, the layer's calls are refused by it, and so are they after the
// layer.
TEST(PowerLossLayerTest, StacksWithAReadOnlyDisk) {
  TempHome home;
  sqlite3_vfs* system = sqlite3_vfs_find("unix");
  const sqlite3_syscall_ptr systemOpen = system->xGetSystemCall(system, "open");
  const std::string path = home.file("store.sqlite");
  const std::string refused = home.file("refused");
  sqlite3* db = nullptr;
  {
    PowerLossLayer layer(home.path());
    {
      ReadOnlyDisk disk(home.path());
      EXPECT_TRUE(fs::writeFileAtomically(refused, std::string_view("x")));
    }
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec(db, "CREATE TABLE t (v TEXT)");
    sqlite3_close(db);
    layer.stop();
    EXPECT_EQ(layer.unobserved(), std::vector<std::string>());
    EXPECT_GT(layer.steps(), 0u);
  }
  EXPECT_EQ(system->xGetSystemCall(system, "open"), systemOpen);
  auto insertRefused = [&] {
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES ('x')", nullptr, nullptr, nullptr), SQLITE_READONLY);
    sqlite3_close(db);
    EXPECT_TRUE(fs::writeFileAtomically(refused, std::string_view("x")));
  };
  {
    ReadOnlyDisk disk(home.path());
    {
      PowerLossLayer layer(home.path());
      insertRefused();
    }
    insertRefused();
  }
  EXPECT_EQ(system->xGetSystemCall(system, "open"), systemOpen);
  EXPECT_FALSE(fs::exists(refused));
}

}  // namespace
}  // namespace testkit
