// End to end: the application's start-up (the same AppShell as main()) with
// the fake downloader as the bundle's "yt-dlp". An address on the clipboard
// is pasted at activation, the download button starts the download, the row
// reaches "completed" and the console shows the engine's lines. Runs on the
// offscreen platform, and under Xvfb (xcb) through a second CTest entry.
// The quit signals end the event loop as closing the window does, and the
// quit path stops every process the downloads started; the program itself
// ends with status 0 on SIGTERM, and without a display with one line.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Tavix_YouTube/app/AppShell.h"
#include "Tavix_YouTube/app/DisplayCheck.h"
#include "Tavix_YouTube/app/QtDesktop.h"
#include "Tavix_YouTube/app/tests/SignalledRun.h"
#include "Tavix_YouTube/ui/DownloadItemView.h"
#include "Tavix_YouTube/ui/DownloadQueueView.h"
#include "Tavix_YouTube/ui/VideoDownloadView.h"
#include "Tavix_YouTube/ui/viewmodels/MyAnalytics.h"
// Qt's "slots" keyword macro would rewrite a field of the measurement messages.
#pragma push_macro("slots")
#undef slots
#include "measurement/base/APMFileLocations.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/tests/MeasurementEngineWorld.h"
#include "testing/Quiescence.h"
#include "testing/fakes/measurement/FakeMeasurementConfigService.h"
#include "testing/fakes/measurement/FakeMeasurementUploadService.h"
#pragma pop_macro("slots")
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/log/ConsoleCapture.h"
#include "platform/process/Task.h"
#include "platform/storage/PropertyList.h"
#include "platform/time/Clock.h"
#include "sdk/core/RIRApp.h"
#include "testing/BuildPaths.h"
#include "testing/LoopbackServer.h"
#include "testing/ProgramRun.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempHome.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kAddress = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bundle is this build's, with the fake downloader as its "yt-dlp".
    const fs::path build = testkit::binaryDir();
    m_root = m_home.path();
    const fs::path bundle = m_root / "resources";
    fs::create_directories(bundle);
    fs::create_directories(m_root / "Downloads");
    for (const auto& entry : fs::directory_iterator(build / "resources")) {
      const std::string name = entry.path().filename().string();
      if (name == "yt-dlp") continue;
      fs::create_symlink(fs::canonical(entry.path()), bundle / name);
    }
    fs::create_symlink(build / "bin" / "fake-downloader", bundle / "yt-dlp");
    // A real clip, as the bundle's media tool checks the finished file.
    m_clip = (m_root / "clip.mp4").string();
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=2:size=160x120:rate=10 "
                           "-c:v libx264 -pix_fmt yuv420p '" +
                           m_clip + "'")
                              .c_str()),
              0);
    writeScenario(
        "title out Sample clip\\n\n"
        "out [duration] 2\\n\n"
        "out [download] Destination: clip.mp4\\n\n"
        "out [download]  50.0% of 1.00MiB at 1.00MiB/s ETA 00:01\\n\n"
        "sleep 0.3\n"
        "copy " +
        m_clip +
        "\n"
        "out [download] 100% of 1.00MiB in 00:01\\n\n"
        "exit 0\n");
    m_environment.set("APP_RESOURCES", bundle.string());
    m_environment.set("FAKE_DOWNLOADER_SCENARIO", (m_root / "scenario").string());
    platform::Bundle::setMain(nullptr);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Measurement starts afresh in this home, as in a new process.
    measurementtest::MeasurementEngineWorld::resetProcessState();
  }
  // What the application set up globally goes, so that any test can follow.
  void TearDown() override {
    // The engine's start-up and writes finish in this home, not the next test's.
    EXPECT_TRUE(testkit::waitForQuiescence());
    MyAnalytics::setSink(nullptr);
    RIRApp::resetForTesting();
    measurementtest::MeasurementEngineWorld::resetProcessState();
    platform::Application::setShared(nullptr);
    platform::Bundle::setMain(nullptr);
  }
  void writeScenario(const std::string& text) { std::ofstream(m_root / "scenario") << text; }
  testkit::TempHome m_home;  // HOME and the XDG folders
  testkit::ScopedEnvironment m_environment;
  fs::path m_root;
  std::string m_clip;
};

// The engine's raw events as (name, origin), in row order; none before the
// engine and its database are up.
std::vector<std::pair<std::string, std::string>> storedRawEvents() {
  std::vector<std::pair<std::string, std::string>> stored;
  std::shared_ptr<APMMeasurement> engine =
      APMMeasurement::hasSharedInstance() ? APMMeasurement::sharedInstance() : nullptr;
  if (!engine || !engine->database()) return stored;
  engine->scheduler()->dispatchSyncOnWorkerQueueBlockID("app-test", [&] {
    platform::Error error;
    for (const auto& raw :
         engine->database()->allRawEventsWithError(&error).value_or(std::vector<std::shared_ptr<APMRawEventData>>())) {
      stored.emplace_back(raw->rawEvent()->name(), raw->rawEvent()->origin());
    }
  });
  return stored;
}

bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000) {
  return QTest::qWaitFor(condition, milliseconds);
}

// Program arguments of the shell (Qt keeps referring to them).
int& shellArgc() {
  static int argc = 1;
  return argc;
}
char** shellArgv() {
  static char name[] = "tavix";
  static char* argv[] = {name, nullptr};
  return argv;
}

// Records the usage events and passes them on to the sink the shell installed.
void recordUsageEvents(std::vector<std::string>& events) {
  auto forward = std::make_shared<MyAnalytics::Sink>();
  *forward = MyAnalytics::setSink([&events, forward](const std::string& name, const platform::Dictionary& parameters) {
    events.push_back(name);
    if (*forward) (*forward)(name, parameters);
  });
}

// The clipboard outlives the shell: it is emptied again when the test ends.
struct ClipboardCleanup {
  ~ClipboardCleanup() { QGuiApplication::clipboard()->clear(); }
};

// The process is there and has not ended (a zombie has ended).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string number, command, state;
  return static_cast<bool>(stat >> number >> command >> state) && state != "Z";
}

pid_t readPid(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// SIGHUP, SIGINT and SIGTERM each end the event loop as closing the window
// does; the quit path then stops what the download started: the downloader
// with the media tool it runs, and the title query.
TEST_F(EndToEndTest, QuitSignalsEndTheLoopAndTheQuitPathStopsTheChildren) {
  const fs::path pids = m_root / "pids";
  fs::create_directories(pids);
  writeScenario("title pid " + (pids / "title").string() + "\ntitle sleep 600\n" + "child " + (pids / "tool").string() +
                "\npid " + (pids / "downloader").string() + "\nsleep 600\n");
  AppShell shell(shellArgc(), shellArgv());
  ClipboardCleanup clipboardCleanup;
  VideoDownloadView* screen = shell.window().mainScreen();
  QGuiApplication::clipboard()->setText(QString::fromUtf8(kAddress));
  shell.start();
  ASSERT_TRUE(waitFor([&] { return screen->addressField()->text() == kAddress; }));
  QTest::mouseClick(screen->downloadButton(), Qt::LeftButton);
  std::vector<pid_t> children;
  ASSERT_TRUE(waitFor([&] {
    children.clear();
    for (const char* child : {"title", "tool", "downloader"}) children.push_back(readPid(pids / child));
    return std::all_of(children.begin(), children.end(), [](pid_t pid) { return pid > 0; });
  })) << "the download's processes did not start";
  for (int signalNumber : {SIGHUP, SIGINT, SIGTERM}) {
    QTimer::singleShot(0, [signalNumber] { ::raise(signalNumber); });
    EXPECT_EQ(shell.exec(), 0) << "signal " << signalNumber;
    for (pid_t child : children) EXPECT_TRUE(alive(child)) << "stopped before the quit path";
  }
  // The quit path's first step (the second ends the process).
  screen->model().downloadManager()->stopProcesses();
  for (pid_t child : children) EXPECT_FALSE(alive(child)) << child << " outlived the quit";
  shell.window().close();
}

// The program itself: SIGTERM (a logout) ends it through the quit path, with
// status 0, not killed by the signal.
TEST_F(EndToEndTest, ProgramEndsOnSigtermThroughTheQuitPath) {
  platform::Task program;
  program.setExecutablePath(testkit::builtProgram("tavix"));
  program.setEnvironmentAdditions({{"QT_QPA_PLATFORM", "offscreen"}});
  std::mutex mutex;
  std::string out;
  program.setStdoutHandler([&](std::string_view bytes) {
    std::lock_guard lock(mutex);
    out.append(bytes);
  });
  program.setStandardError(platform::Task::Output::discard);
  ASSERT_FALSE(program.launch());
  const bool appeared = waitFor([&] {
    std::lock_guard lock(mutex);
    return out.find("🚀 App appeared") != std::string::npos;
  });
  program.terminate();
  program.waitUntilExit();
  ASSERT_TRUE(appeared) << out;
  EXPECT_EQ(program.terminationReason(), platform::Task::TerminationReason::exit);
  EXPECT_EQ(program.terminationStatus(), 0);
}

using apptest::eventLogged;

// Runs the program (analytics debug logging on, so that each logged event is
// a line of its standard error) until every one of `markers` appears there
// and `alsoUntil` (when given) holds, then ends it with SIGTERM; returns that
// output.
std::string runUntilLoggedThenTerminate(const std::vector<std::string>& markers,
                                        const std::function<bool()>& alsoUntil = nullptr) {
  apptest::SignalledRun run = apptest::runUntilThenSignal(
      "tavix", {"-ROZAdavurudoDebugEnabled"}, {{"QT_QPA_PLATFORM", "offscreen"}}, [&](const std::string& err) {
        return std::all_of(markers.begin(), markers.end(),
                           [&](const std::string& marker) { return err.find(marker) != std::string::npos; }) &&
               (!alsoUntil || alsoUntil());
      });
  EXPECT_TRUE(run.reached) << "not every one of the awaited lines in:\n" << run.err;
  EXPECT_EQ(run.reason, platform::Task::TerminationReason::exit);
  return run.err;
}

// A quit within a second of the launch, well before the measurement
// settings' delayed write would run, still keeps them: the next launch goes
// on with the same app instance ID and session, and logs no second first
// open nor a new session. (The next launch may upload the first one's stored
// events, naming them in its log: only a newly logged event counts.)
TEST_F(EndToEndTest, AQuitRightAfterTheLaunchKeepsTheAppInstanceIDAndSession) {
  testkit::LoopbackServer services;  // answers 404 to everything
  m_environment.set("APP_SERVICES_URL", services.url());
  const std::string launchLogged = eventLogged("app_launch");
  const std::string firstOpenLogged = eventLogged("first_open (_f)");
  const std::string sessionStartLogged = eventLogged("session_start (_s)");
  const std::string settingsPath = APMMeasurementPlistPath(APMPersistedConfig::kSharedSuiteName);
  auto stored = [&](const char* key) -> platform::Value {
    platform::Result<platform::Dictionary> settings = platform::PropertyList::readDictionary(settingsPath);
    return settings ? settings->get(key) : platform::Value();
  };

  // The first launch made the ID and started the session before the quit.
  const std::string first = runUntilLoggedThenTerminate({firstOpenLogged, sessionStartLogged, launchLogged});
  const platform::Value appInstanceID = stored(APMPersistedConfig::kAppInstanceIDKey);
  const platform::Value sessionNumber = stored(APMPersistedConfig::kSessionNumberKey);
  ASSERT_TRUE(appInstanceID.asString()) << "no app instance ID stored at the quit:\n" << first;
  EXPECT_EQ(sessionNumber.longLongValue(), 1) << first;

  const std::string second = runUntilLoggedThenTerminate({launchLogged});
  EXPECT_EQ(second.find(firstOpenLogged), std::string::npos) << second;
  EXPECT_EQ(second.find(sessionStartLogged), std::string::npos) << second;
  EXPECT_EQ(stored(APMPersistedConfig::kAppInstanceIDKey), appInstanceID);
  EXPECT_EQ(stored(APMPersistedConfig::kSessionNumberKey), sessionNumber);
}

// After a run, what the SDK made in the home (its folders under the data,
// cache and preferences homes, and the keychain) is its user's alone:
// folders 0700, files 0600 at most.
TEST_F(EndToEndTest, ARunLeavesNoFolderOrFileOfTheSdkOpenToOthers) {
  testkit::LoopbackServer services;  // answers 404 to everything
  m_environment.set("APP_SERVICES_URL", services.url());
  const std::vector<std::string> roots = {m_home.dataHome() + "/com.tavix.app", m_home.cacheHome() + "/com.tavix.app",
                                          m_home.configHome() + "/com.tavix.app", m_home.keychainRoot()};
  // The launch's first writes (the keychain's among them) run beside the
  // launch event, not before it: the run ends once every root is made.
  runUntilLoggedThenTerminate({eventLogged("app_launch")}, [&] {
    return std::all_of(roots.begin(), roots.end(), [](const std::string& root) { return fs::is_directory(root); });
  });
  size_t folders = 0;
  size_t files = 0;
  for (const std::string& root : roots) {
    ASSERT_TRUE(fs::is_directory(root)) << root;
    auto check = [&](const fs::path& path) {
      const auto mode = static_cast<unsigned>(fs::status(path).permissions());
      if (fs::is_directory(path)) {
        ++folders;
        EXPECT_EQ(mode & 077u, 0u) << path << " " << std::oct << mode;
      } else {
        ++files;
        EXPECT_EQ(mode & 0177u, 0u) << path << " " << std::oct << mode;
      }
    };
    check(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) check(entry.path());
  }
  // The run made the stores it is checked for.
  EXPECT_GE(folders, 8u);
  EXPECT_GE(files, 8u);
}

// The program where no display can be opened: one line that says what it
// needs and how to run it anyway, and a status of its own, not an abort.
TEST(ProgramWithoutADisplay, SaysSoInOneLineAndEndsWithoutACore) {
  testkit::TempHome home;
  const std::string program = testkit::builtProgram("tavix");
  for (const std::string display : {"", "DISPLAY=:93 "}) {
    SCOPED_TRACE(display.empty() ? "no display set" : display);
    // "exec": a program ended by a signal has no exit status here.
    const testkit::ProgramRun run =
        testkit::runCommand("exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE " + display +
                            "'" + program + "' 2>&1");
    EXPECT_EQ(run.status, DisplayCheck::kNoDisplayStatus);
    EXPECT_EQ(run.out, DisplayCheck::noDisplayLine(program) + "\n");
  }
  EXPECT_NE(DisplayCheck::noDisplayLine("tavix").find("graphical session"), std::string::npos);
  EXPECT_NE(DisplayCheck::noDisplayLine("tavix").find("xvfb-run -a tavix"), std::string::npos);
}

// The pasteboard gives the clipboard's text while a client holds the
// clipboard (here this one), and nothing once it is released: on X11 an
// unheld clipboard is told by the server before the toolkit is asked.
TEST_F(EndToEndTest, ThePasteboardGivesTheClipboardTextOnlyWhileItIsHeld) {
  AppShell shell(shellArgc(), shellArgv());
  ClipboardCleanup clipboardCleanup;
  QtPasteboard pasteboard;
  QClipboard& clipboard = *QGuiApplication::clipboard();
  clipboard.clear();
  EXPECT_EQ(pasteboard.string(), std::nullopt);
  for (const char* text : {kAddress, "plain words", ""}) {
    clipboard.setText(QString::fromUtf8(text));
    EXPECT_EQ(pasteboard.string(), std::optional<std::string>(text)) << "held: '" << text << "'";
  }
  clipboard.clear();
  EXPECT_EQ(pasteboard.string(), std::nullopt);
}

TEST_F(EndToEndTest, PasteAtActivationDownloadAndComplete) {
  platform::ConsoleCapture console;
  std::vector<std::string> events;

  {
    AppShell shell(shellArgc(), shellArgv());
    recordUsageEvents(events);
    ClipboardCleanup clipboardCleanup;
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Video Downloader");
    EXPECT_EQ(shell.window().windowTitle(), "Video Downloader");
    VideoDownloadView* screen = shell.window().mainScreen();
    ASSERT_NE(screen, nullptr);
    // The download manager can choose a folder: the Qt panel is set at launch.
    EXPECT_NE(dynamic_cast<QtFolderPanel*>(screen->model().downloadManager()->folderPanel().get()), nullptr);
    // The field is empty at creation (nothing on the clipboard yet); the
    // address arrives before activation and is pasted then.
    EXPECT_EQ(screen->addressField()->text(), "");
    QGuiApplication::clipboard()->setText(QString::fromUtf8(kAddress));
    shell.start();
    ASSERT_TRUE(waitFor([&] { return screen->addressField()->text() == kAddress; }))
        << "clipboard address not pasted at activation";

    QTest::mouseClick(screen->downloadButton(), Qt::LeftButton);
    EXPECT_EQ(screen->addressField()->text(), "");
    auto& manager = *screen->model().downloadManager();
    ASSERT_EQ(manager.downloads.get().size(), 1u);
    auto item = manager.downloads.get()[0];
    ASSERT_TRUE(waitFor([&] { return item->status.get() == tavix::DownloadStatus::completed; }))
        << "status: " << item->status.get().localizedName() << " error: " << item->errorMessage.get();
    ASSERT_TRUE(waitFor([&] {
      auto rows = screen->queueView()->rows();
      return rows.size() == 1 && !rows[0]->statusTextLabels().empty() &&
             rows[0]->statusTextLabels()[0]->text() == "Completed";
    }));
    shell.window().close();
  }

  EXPECT_NE(std::find(events.begin(), events.end(), "app_launch"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "download_360"), events.end());
  const auto lines = console.lines();
  auto has = [&](const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(has("🔄 Processing queue:"));
  EXPECT_TRUE(has("   Starting download for: "));
  EXPECT_TRUE(has("🚀 App appeared, downloads count: 0"));
  EXPECT_TRUE(has("Downloads count changed: -> 1"));
}

// The launch starts the SDK, which starts analytics and the measurement
// engine; the engine reports the first open and the window's usage events
// become raw events of its database. The session starts with the first open
// when the window is already active then, else when it becomes active: the
// order of the session and the engagement is not fixed.
TEST_F(EndToEndTest, LaunchStoresTheUsageEventsAsRawEvents) {
  using Row = std::pair<std::string, std::string>;  // name, origin
  const Row firstOpen{"_f", "auto"};
  const std::vector<Row> expected{firstOpen, {"_s", "auto"}, {"_e", "auto"}, {"app_launch", "app"}};
  std::vector<Row> stored;
  {
    AppShell shell(shellArgc(), shellArgv());
    shell.start();
    const bool allStored = waitFor([&] {
      stored = storedRawEvents();
      return std::all_of(expected.begin(), expected.end(),
                         [&](const Row& row) { return std::find(stored.begin(), stored.end(), row) != stored.end(); });
    });
    shell.window().close();
    std::string names;
    for (const Row& row : stored) names += " " + row.first + "/" + row.second;
    ASSERT_TRUE(allStored) << "stored:" << names;
  }
  EXPECT_EQ(stored.front(), firstOpen);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), firstOpen), 1);
}

// Minimizing the window sends the application to the background; restored
// after the session timeout (30 minutes of the virtual clock), it starts a
// new session.
TEST_F(EndToEndTest, RestoringTheWindowAfterTheSessionTimeoutStartsANewSession) {
  testkit::LoopbackServer services;
  testkit::FakeMeasurementConfigService configs(services);
  testkit::FakeMeasurementUploadService uploads(services);
  m_environment.set("APP_SERVICES_URL", services.url());
  m_environment.set("APP_REACHABILITY", "reachable");
  auto clock = std::make_shared<platform::VirtualClock>(measurementtest::MeasurementEngineWorld::kEpoch);
  platform::Clock::setCurrent(clock);
  struct ClockCleanup {
    ~ClockCleanup() { platform::Clock::setCurrent(nullptr); }
  } clockCleanup;
  measurementtest::MeasurementEngineWorld::resetProcessState();
  // The session-start events, heard as they are logged (an upload may take
  // the raw events away).
  std::mutex mutex;
  std::vector<int64_t> sessionNumbers;
  struct Listener {
    APMAnalytics::ListenerToken token;
    ~Listener() { APMAnalytics::removeLogEventListener(token); }
  } listener{APMAnalytics::addLogEventListener([&](const std::shared_ptr<APMEvent>& event) {
    if (event->name() != "_s") return;
    std::lock_guard lock(mutex);
    sessionNumbers.push_back(APMValue::fromObject(event->parameters().get("_sno"))->int64Value());
  })};
  auto sessions = [&] {
    std::lock_guard lock(mutex);
    return sessionNumbers;
  };
  {
    AppShell shell(shellArgc(), shellArgv());
    shell.start();
    ASSERT_TRUE(waitFor([&] { return sessions().size() == 1; })) << "no first session";
    std::shared_ptr<platform::Application> application = platform::Application::shared();

    shell.window().showMinimized();
    EXPECT_TRUE(waitFor([&] { return application->isInBackground(); })) << "minimized, not in the background";
    EXPECT_FALSE(application->isActive());
    ASSERT_TRUE(testkit::waitForQuiescence());
    clock->advance(1801);
    ASSERT_TRUE(testkit::waitForQuiescence());
    EXPECT_EQ(sessions().size(), 1u);

    shell.window().showNormal();
    ASSERT_TRUE(waitFor([&] { return sessions().size() == 2; })) << "no new session after the restore";
    EXPECT_FALSE(application->isInBackground());
    EXPECT_TRUE(application->isActive());
    shell.window().close();
  }
  EXPECT_EQ(sessions(), (std::vector<int64_t>{1, 2}));
}

// With no configuration stored, the first launch fetches one and uploads its
// first bundles, with its first open and "app_launch", 15 s after its first
// event.
TEST_F(EndToEndTest, TheFirstLaunchUploadsItsFirstBundle15SecondsAfterItsFirstEvent) {
  testkit::LoopbackServer services;
  testkit::FakeMeasurementConfigService configs(services);
  testkit::FakeMeasurementUploadService uploads(services);
  m_environment.set("APP_SERVICES_URL", services.url());
  m_environment.set("APP_REACHABILITY", "reachable");
  auto clock = std::make_shared<platform::VirtualClock>(measurementtest::MeasurementEngineWorld::kEpoch);
  platform::Clock::setCurrent(clock);
  struct ClockCleanup {
    ~ClockCleanup() { platform::Clock::setCurrent(nullptr); }
  } clockCleanup;
  // The front takes its load time (the first open's time) on the virtual clock.
  measurementtest::MeasurementEngineWorld::resetProcessState();
  std::vector<testkit::UploadedBatch> batches;
  {
    AppShell shell(shellArgc(), shellArgv());
    shell.start();
    ASSERT_TRUE(waitFor([] { return !storedRawEvents().empty(); })) << "no raw event stored";
    clock->advance(14.9);
    // Whatever 14.9 s started has run before the counts are read.
    ASSERT_TRUE(testkit::waitForQuiescence());
    EXPECT_EQ(configs.fetchCount(), 0u);
    EXPECT_EQ(uploads.uploadCount(), 0u);
    clock->advance(0.1);
    ASSERT_TRUE(waitFor([&] { return uploads.uploadCount() == 1; })) << "no upload";
    // Read before the window closes: leaving the foreground uploads what
    // has been logged since (the engagement), in a batch of its own.
    batches = uploads.batches();
    shell.window().close();
  }
  EXPECT_EQ(configs.fetchCount(), 1u);
  ASSERT_EQ(batches.size(), 1u);
  std::vector<testkit::UploadedEvent> launches;
  std::vector<testkit::UploadedEvent> firstOpens;
  for (const testkit::UploadedBundle& bundle : batches[0].bundles) {
    for (const testkit::UploadedEvent& event : bundle.eventsNamed("app_launch")) launches.push_back(event);
    for (const testkit::UploadedEvent& event : bundle.eventsNamed("_f")) firstOpens.push_back(event);
  }
  ASSERT_EQ(firstOpens.size(), 1u);
  EXPECT_EQ(firstOpens[0].timestampMs, static_cast<int64_t>(measurementtest::MeasurementEngineWorld::kEpoch * 1000));
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].timestampMs, static_cast<int64_t>(measurementtest::MeasurementEngineWorld::kEpoch * 1000));
}

}  // namespace
