/*
 * Runs one HTTP transfer per object. A POST goes out as a data task or, in background mode, as an
 * upload task from a spool file in the network folder; a GET goes out as a download task whose
 * file is read back with a size cap. start builds the platform session, stores it with the
 * caller's handler and registers the object in a process-wide map of weak pointers keyed by
 * session ID. didComplete normalises the outcome, calls the handler on the main queue, removes the
 * spool file, sweeps expired files and invalidates the session. Relaunch events look up or
 * recreate an object by ID and park the system's completion handler in another process-wide table.
 */
#include "sdk/utilities/ZULNetworkURLSession.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/dispatch/MainQueue.h"
#include "platform/storage/FileError.h"
#include "platform/storage/FileSystem.h"
#include "platform/storage/StandardFolders.h"
#include "platform/text/Uuid.h"
#include "platform/time/Clock.h"
#include "sdk/utilities/ZULLogger.h"

namespace {

using platform::Bytes;
using platform::Error;
using platform::HttpResponse;
using platform::Value;

std::string newSessionID() {
  // Every ID starts with the class prefix, which lets the background-event path ignore IDs not
  // made here.
  return std::string(ZULNetworkURLSession::kSessionIDPrefix) + "-" + platform::Uuid::random().string();
}

bool hasPrefix(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix compares unequal, so the result is false.
  return text.compare(0, prefix.size(), prefix) == 0;
}

Value errorContext(const Error& error) { return Value(error.description()); }

// Whether nothing is at `path`, found without making an error: the
// housekeeping of every request mostly finds no folder and no spool file,
// and the file layer's error for that is never logged. Any other outcome
// goes the usual way (and reports what it finds).
bool nothingAt(const std::string& path, bool followLinks) {
  // Only the return code and errno are used; the stat contents are ignored.
  struct stat st {};
  const int result = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  // ENOENT covers a missing entry and ENOTDIR a path component that is a file; any other failure
  // (a permission error, say) gives false, so the caller goes on and reports it.
  return result != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The network folder this process last found missing, and when. Every file
// in it was made after that, so for the expiring time after it none can be
// old enough to remove: the housekeeping of each request need not look
// again until then, unless this process made the folder meanwhile.
class MissingFolder {
 public:
  bool stillMissing(const std::string& folder, double now, double expiringTime) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The now >= m_since test guards against a clock stepping back. With m_since 100 and an
    // expiring time of 3600: now 3000 still skips, now 3800 looks again, and now 50 looks again.
    return m_known && m_folder == folder && now >= m_since && now - m_since < expiringTime;
  }
  void found(const std::string& folder, double now) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_folder = folder;
    m_since = now;
    m_known = true;
  }
  // Called when this process may create the folder, so the next sweep checks it again.
  void forget() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_known = false;
  }

 private:
  std::mutex m_mutex;
  std::string m_folder;
  double m_since = 0;
  bool m_known = false;
};
MissingFolder& missingFolder() {
  // Created once and never destroyed, so calls made while the process exits still find a live
  // object; the same holds for the tables below.
  static MissingFolder* folder = new MissingFolder;
  return *folder;
}

// Class-wide state, each made once on first use.
struct FetcherMap {
  std::mutex mutex;
  // Entries do not keep objects alive; expired entries are pruned on the next
  // setSessionInFetcherMap call.
  std::map<std::string, std::weak_ptr<ZULNetworkURLSession>> sessions;
};
FetcherMap& fetcherMap() {
  static FetcherMap* map = new FetcherMap;
  return *map;
}

struct SystemHandlers {
  std::mutex mutex;
  // At most one handler per session ID; a later one replaces the earlier one.
  std::map<std::string, ZULNetworkSystemCompletionHandler> handlers;
};
SystemHandlers& systemHandlers() {
  static SystemHandlers* table = new SystemHandlers;
  return *table;
}

struct Factory {
  std::mutex mutex;
  // When set, makeSession calls this instead of creating a platform session.
  ZULNetworkURLSession::SessionFactory factory;
};
Factory& sessionFactory() {
  static Factory* factory = new Factory;
  return *factory;
}

// "<support>/ZUL/Network/ZULNetworkTemporaryDirectory", joined once for the
// folder last asked about (every request asks; the folder follows the
// environment, which only tests change).
std::string networkDirectoryIn(const std::string& support) {
  struct Last {
    std::mutex mutex;
    std::string support;
    std::string directory;
  };
  static Last* const last = new Last;
  std::lock_guard<std::mutex> guard(last->mutex);
  // The path is recomputed only when the support folder changes; an empty cached directory means
  // it has not been joined yet.
  if (last->directory.empty() || last->support != support) {
    last->directory =
        platform::fs::joinPath(platform::fs::joinPath(support, "ZUL/Network"), "ZULNetworkTemporaryDirectory");
    last->support = support;
  }
  return last->directory;
}

std::shared_ptr<platform::HttpSession> makeSession(platform::HttpSessionConfiguration configuration) {
  // The factory is copied under the lock and called outside it, so a slow factory does not block
  // setSessionFactoryForTesting.
  ZULNetworkURLSession::SessionFactory factory;
  {
    std::lock_guard<std::mutex> guard(sessionFactory().mutex);
    factory = sessionFactory().factory;
  }
  if (factory) return factory(std::move(configuration));
  return platform::HttpSession::create(std::move(configuration));
}

}  // namespace

// The network folder is fixed for this object's life at construction.
ZULNetworkURLSession::ZULNetworkURLSession(std::weak_ptr<ZULNetworkLoggerDelegate> loggerDelegate)
    : m_networkDirectory(networkDirectoryIn(platform::StandardFolders::applicationSupport())),
      m_loggerDelegate(std::move(loggerDelegate)),
      m_sessionID(newSessionID()) {}

ZULNetworkURLSession::~ZULNetworkURLSession() = default;

std::shared_ptr<ZULNetworkURLSession> ZULNetworkURLSession::initWithNetworkLoggerDelegate(
    std::weak_ptr<ZULNetworkLoggerDelegate> networkLoggerDelegate) {
  // The constructor is private; shared ownership is required because start calls shared_from_this.
  return std::shared_ptr<ZULNetworkURLSession>(new ZULNetworkURLSession(std::move(networkLoggerDelegate)));
}

std::shared_ptr<ZULNetworkLoggerDelegate> ZULNetworkURLSession::logger() const { return m_loggerDelegate.lock(); }

bool ZULNetworkURLSession::isBackgroundNetworkEnabled() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_backgroundNetworkEnabled;
}

void ZULNetworkURLSession::setBackgroundNetworkEnabled(bool enabled) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_backgroundNetworkEnabled = enabled;
}

std::string ZULNetworkURLSession::sessionID() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_sessionID;
}

void ZULNetworkURLSession::setSessionID(std::string sessionID) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_sessionID = std::move(sessionID);
  m_spoolFileMayExist = true;  // an ID from outside may name an older spool file
}

std::string ZULNetworkURLSession::description() const {
  char text[64];
  // A pointer fits easily in 64 bytes; snprintf would truncate rather than overflow.
  std::snprintf(text, sizeof text, "<ZULNetworkURLSession: %p>", static_cast<const void*>(this));
  return text;
}

bool ZULNetworkURLSession::followsRedirectWithStatus(int status) {
  // Only 300, 301, 302 and 307 are refused; any other status reaching the policy, such as 303 or
  // 308, is followed.
  return status != 300 && status != 301 && status != 302 && status != 307;
}

void ZULNetworkURLSession::setSessionFactoryForTesting(SessionFactory factory) {
  std::lock_guard<std::mutex> guard(sessionFactory().mutex);
  sessionFactory().factory = std::move(factory);
}

platform::HttpSessionConfiguration ZULNetworkURLSession::sessionConfiguration(
    const platform::HttpRequest& request) const {
  platform::HttpSessionConfiguration configuration = platform::HttpSessionConfiguration::defaultConfiguration();
  // The request's headers travel with the request itself; its timeout bounds
  // both a silent stretch and the whole exchange.
  if (request.timeoutInterval() > 0) {
    // A timeout of zero or less keeps the default configuration's timeouts.
    configuration.timeoutIntervalForRequest = request.timeoutInterval();
    configuration.timeoutIntervalForResource = request.timeoutInterval();
  }
  // Outcomes arrive on the main queue, which lets callCompletionHandler call the handler directly.
  configuration.delegateQueue = platform::mainQueue();
  configuration.redirectPolicy = [](int status, const HttpResponse&, const platform::HttpRequest&) {
    return followsRedirectWithStatus(status) ? platform::RedirectDecision::follow()
                                             : platform::RedirectDecision::refuse();
  };
  return configuration;
}

std::optional<std::string> ZULNetworkURLSession::sessionIDFromAsyncPOSTRequest(
    platform::HttpRequest request, ZULNetworkURLSessionCompletionHandler completionHandler) {
  std::string sessionID;
  bool background = false;
  std::string spoolFile;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The ID, mode and spool path are read under one lock so they agree with each other.
    sessionID = m_sessionID;
    background = m_backgroundNetworkEnabled;
    // The spool file's name is wanted only where a file may be written or
    // found under it; else it holds a fresh UUID and is never looked for.
    if (background || m_spoolFileMayExist) spoolFile = temporaryFilePathWithSessionID(sessionID);
    // Assigned even when empty, so a path from an earlier use of this object is not removed again.
    m_uploadingFile = spoolFile;
  }
  // The sweep runs on every POST, whether or not this one spools.
  maybeRemoveTempFilesAtURL(m_networkDirectory, kExpiringTime);

  bool spooled = false;
  // If the folder cannot be made or the write fails, the POST still goes out as an in-memory data
  // task.
  if (background && ensureTemporaryDirectoryExists()) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // Set before writing, so didComplete removes whatever the write attempt left behind.
      m_spoolFileMayExist = true;
    }
    // Mode 0600 limits the file to the owner; a write error is logged, and the request falls back
    // to sending from memory.
    if (std::optional<Error> error = platform::fs::writeFileAtomically(spoolFile, request.body(), 0600)) {
      if (auto log = logger()) {
        log->ZULNetwork_logWithLevelContext(kZULNetworkLogLevelError, kZULNetworkMessageCodeURLSession000,
                                            "Failed to write request data to file", errorContext(*error));
      }
    } else {
      excludeFromBackupForURL(spoolFile);
      spooled = true;
    }
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only a spooled upload gets an identifier, and didComplete removes the map entry under it;
    // other entries drop out once their object is gone and a later set prunes them.
    m_configurationIdentifier = spooled ? sessionID : std::string();
  }
  return start(std::move(request), true, spooled ? spoolFile : std::string(), std::move(completionHandler));
}

std::optional<std::string> ZULNetworkURLSession::sessionIDFromAsyncGETRequest(
    platform::HttpRequest request, ZULNetworkURLSessionCompletionHandler completionHandler) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // A background GET uses its session ID as the identifier; there is no spool file.
    m_configurationIdentifier = m_backgroundNetworkEnabled ? m_sessionID : std::string();
  }
  return start(std::move(request), false, {}, std::move(completionHandler));
}

std::optional<std::string> ZULNetworkURLSession::start(platform::HttpRequest request, bool upload,
                                                       const std::string& spoolFile,
                                                       ZULNetworkURLSessionCompletionHandler completionHandler) {
  std::shared_ptr<platform::HttpSession> session = makeSession(sessionConfiguration(request));
  std::shared_ptr<platform::HttpTask> task;
  if (session) {
    // The completion holds self strongly, so this object lives until the transfer ends, even after
    // ZULNetwork drops it.
    std::shared_ptr<ZULNetworkURLSession> self = shared_from_this();
    if (upload) {
      auto completion = [self](platform::HttpResult result) {
        std::optional<Bytes> data;
        // A body is kept only with a response; without one, the data stays none.
        if (result.response) data = std::move(result.body);
        self->didComplete(std::move(result.response), std::move(data), std::move(result.error));
      };
      if (!spoolFile.empty()) {
        // The body travels from the spool file, so the in-memory copy is dropped.
        request.clearBody();
        task = session->uploadTask(std::move(request), spoolFile, std::move(completion));
      } else {
        task = session->dataTask(std::move(request), std::move(completion));
      }
    } else {
      // The limit is read before the request is moved into the task.
      const size_t limit = request.maximumResponseBytes();
      task = session->downloadTask(std::move(request), [self, limit](platform::HttpDownloadResult result) {
        std::optional<Bytes> data;
        // The downloaded file is read only when a response exists, and never beyond the limit.
        if (result.response) data = self->readDownloadedFile(result.location, limit);
        self->didComplete(std::move(result.response), std::move(data), std::move(result.error));
      });
    }
  }
  // Nothing is stored or registered; the session-creation error goes through
  // callCompletionHandler, and the caller gets none.
  if (!session || !task) {
    callCompletionHandler(completionHandler, std::nullopt, std::nullopt,
                          ZULNetworkMakeError(kZULNetworkErrorCodeSessionCreation, "Cannot create network session"));
    return std::nullopt;
  }
  std::string sessionID;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The session and handler are stored before resume, so an early outcome finds the handler.
    m_session = session;
    m_completionHandler = std::move(completionHandler);
    sessionID = m_sessionID;
  }
  // Registering replaces and invalidates any other live object under the same ID.
  setSessionInFetcherMap(shared_from_this(), sessionID);
  task->resume();
  return sessionID;
}

std::optional<Bytes> ZULNetworkURLSession::readDownloadedFile(const std::string& location, size_t maxBytes) {
  std::shared_ptr<ZULNetworkLoggerDelegate> log = logger();
  // An empty location cannot be read; it is logged and yields no data.
  if (location.empty()) {
    if (log) {
      log->ZULNetwork_logWithLevel(kZULNetworkLogLevelError, kZULNetworkMessageCodeURLSession001,
                                   "Unable to read downloaded data from empty temp path");
    }
    return std::nullopt;
  }
  platform::Result<Bytes> contents = platform::fs::readFile(location, maxBytes);
  if (!contents) {
    if (log) {
      log->ZULNetwork_logWithLevelContext(kZULNetworkLogLevelError, kZULNetworkMessageCodeURLSession002,
                                          "Cannot read the content of downloaded data", errorContext(contents.error()));
    }
    return std::nullopt;
  }
  return std::move(contents).value();
}

void ZULNetworkURLSession::didComplete(std::optional<HttpResponse> response, std::optional<Bytes> data,
                                       std::optional<Error> error) {
  ZULNetworkURLSessionCompletionHandler handler;
  std::string uploadingFile;
  std::string configurationIdentifier;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The handler is moved out under the lock, so a second completion finds none, and
    // callCompletionHandler then only logs.
    handler = std::move(m_completionHandler);
    m_completionHandler = nullptr;
    // The spool file of a body that was never written is not looked for
    // (one file system call less per request): its name holds a fresh UUID.
    if (m_spoolFileMayExist) uploadingFile = m_uploadingFile;
    configurationIdentifier = m_configurationIdentifier;
  }
  if (response) {
    // A 500 with a body, for example, reaches the caller with no error.
    error.reset();  // any status is an answer, not a failure
  } else if (!error) {
    // No response and no error gives the empty-response code, so the caller always gets either a
    // response or an error.
    error = ZULNetworkMakeError(kZULNetworkErrorCodeEmptyResponse, "Network Error: Empty network response");
  }
  // The handler runs before file cleanup and invalidation.
  callCompletionHandler(handler, std::move(response), std::move(data), std::move(error));

  // An empty path is ignored by removeTempItemAtURL.
  removeTempItemAtURL(uploadingFile);
  maybeRemoveTempFilesAtURL(m_networkDirectory, kExpiringTime);

  invalidateSession();
  if (!configurationIdentifier.empty()) setSessionInFetcherMap(nullptr, configurationIdentifier);
}

void ZULNetworkURLSession::invalidateSession() {
  std::shared_ptr<platform::HttpSession> session;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The session is taken out under the lock and invalidated outside it; a second call finds
    // none.
    session = std::move(m_session);
    m_session = nullptr;
  }
  if (session) session->finishTasksAndInvalidate();
}

void ZULNetworkURLSession::callCompletionHandler(const ZULNetworkURLSessionCompletionHandler& handler,
                                                 std::optional<HttpResponse> response, std::optional<Bytes> data,
                                                 std::optional<Error> error) {
  // Every error is logged at error level with its code and description, whether or not a handler
  // exists.
  if (error) {
    if (auto log = logger()) {
      log->ZULNetwork_logWithLevel(kZULNetworkLogLevelError, kZULNetworkMessageCodeURLSession017,
                                   "Encounter network error. Code, error",
                                   {Value(static_cast<long long>(error->code)), errorContext(*error)});
    }
  }
  if (!handler) return;
  // An outcome is delivered by the HTTP session on the main queue already:
  // the handler runs there at once instead of waiting for another turn.
  // A failed start (on the caller's thread) always posts.
  if (platform::mainQueue().isCurrent()) {
    handler(std::move(response), std::move(data), sessionID(), std::move(error));
    return;
  }
  // The session ID is read now and captured for the posted call.
  platform::mainQueue().async([handler, response = std::move(response), data = std::move(data), sessionID = sessionID(),
                               error = std::move(error)]() mutable {
    handler(std::move(response), std::move(data), sessionID, std::move(error));
  });
}

// --- session map and background events -------------------------------------

void ZULNetworkURLSession::setSessionInFetcherMap(const std::shared_ptr<ZULNetworkURLSession>& session,
                                                  const std::string& forSessionID) {
  std::shared_ptr<ZULNetworkURLSession> previous;
  {
    FetcherMap& map = fetcherMap();
    std::lock_guard<std::mutex> guard(map.mutex);
    for (auto it = map.sessions.begin(); it != map.sessions.end();) {
      // Expired entries are pruned on every call, so the map does not grow with finished objects.
      it = it->second.expired() ? map.sessions.erase(it) : std::next(it);
    }
    // The previous holder is read before it is overwritten or erased.
    if (auto found = map.sessions.find(forSessionID); found != map.sessions.end()) previous = found->second.lock();
    if (session) {
      map.sessions[forSessionID] = session;
    } else {
      map.sessions.erase(forSessionID);
    }
  }
  // With no previous holder, or the same object re-registered, there is nothing to discard.
  if (!previous || previous == session) return;
  // Only a replacement is logged; a removal invalidates silently.
  if (session) {
    if (auto log = previous->logger()) {
      log->ZULNetwork_logWithLevel(kZULNetworkLogLevelInfo, kZULNetworkMessageCodeURLSession019,
                                   "Discarding session: " + previous->description());
    }
  }
  // Invalidation happens outside the map lock and takes the previous object's own mutex.
  previous->invalidateSession();
}

std::shared_ptr<ZULNetworkURLSession> ZULNetworkURLSession::sessionFromFetcherMapForSessionID(
    const std::string& sessionID) {
  FetcherMap& map = fetcherMap();
  std::lock_guard<std::mutex> guard(map.mutex);
  auto found = map.sessions.find(sessionID);
  return found == map.sessions.end() ? nullptr : found->second.lock();
}

std::shared_ptr<ZULNetworkURLSession> ZULNetworkURLSession::fetcherWithSessionIdentifier(const std::string& sessionID) {
  // A live object registered under this ID is reused.
  if (auto existing = sessionFromFetcherMapForSessionID(sessionID)) return existing;
  if (!hasPrefix(sessionID, kSessionIDPrefix)) return nullptr;
  // A recreated object has no logger, so its own diagnostics are dropped.
  std::shared_ptr<ZULNetworkURLSession> fetcher = initWithNetworkLoggerDelegate({});
  fetcher->setSessionID(sessionID);
  // Registered so that later lookups for this ID find the same object.
  setSessionInFetcherMap(fetcher, sessionID);
  return fetcher;
}

void ZULNetworkURLSession::handleEventsForBackgroundURLSessionID(const std::string& sessionID,
                                                                 ZULNetworkSystemCompletionHandler completionHandler) {
  // IDs without the class prefix are ignored silently.
  if (!hasPrefix(sessionID, kSessionIDPrefix)) return;
  if (std::shared_ptr<ZULNetworkURLSession> fetcher = fetcherWithSessionIdentifier(sessionID)) {
    fetcher->addSystemCompletionHandler(std::move(completionHandler), sessionID);
    return;
  }
  ZULLogEmit(ZULLoggerLevelError, kZULLoggerSubsystem, "[ZULNetwork]", false,
             ZULMessageCode("NET", kZULNetworkMessageCodeNetwork003),
             "Failed to retrieve background session with ID " + sessionID + " after app is relaunched.");
}

void ZULNetworkURLSession::addSystemCompletionHandler(ZULNetworkSystemCompletionHandler handler,
                                                      const std::string& forSession) {
  std::shared_ptr<ZULNetworkLoggerDelegate> log = logger();
  // A null handler or an empty ID is refused with an error line.
  if (!handler) {
    if (log) {
      log->ZULNetwork_logWithLevel(kZULNetworkLogLevelError, kZULNetworkMessageCodeURLSession009,
                                   "Cannot store nil system completion handler in network");
    }
    return;
  }
  if (forSession.empty()) {
    if (log) {
      log->ZULNetwork_logWithLevel(kZULNetworkLogLevelError, kZULNetworkMessageCodeURLSession010,
                                   "Cannot store system completion handler with empty network session identifier");
    }
    return;
  }
  bool replaced = false;
  {
    SystemHandlers& table = systemHandlers();
    std::lock_guard<std::mutex> guard(table.mutex);
    // A second handler for the same ID replaces the first, which is never called; a warning is
    // logged.
    replaced = table.handlers.count(forSession) != 0;
    table.handlers[forSession] = std::move(handler);
  }
  if (replaced && log) {
    log->ZULNetwork_logWithLevelContext(kZULNetworkLogLevelWarning, kZULNetworkMessageCodeURLSession011,
                                        "Got multiple system handlers for a single session ID", Value(forSession));
  }
}

void ZULNetworkURLSession::callSystemCompletionHandler(const std::string& sessionID) {
  ZULNetworkSystemCompletionHandler handler;
  {
    SystemHandlers& table = systemHandlers();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto found = table.handlers.find(sessionID);
    // The handler is taken out and erased under the lock, so each stored handler runs at most
    // once, posted to the main queue.
    if (found == table.handlers.end()) return;
    handler = std::move(found->second);
    table.handlers.erase(found);
  }
  if (handler) platform::mainQueue().async(std::move(handler));
}

// --- temporary files ------------------------------------------------------

std::string ZULNetworkURLSession::temporaryFilePathWithSessionID(const std::string& sessionID) const {
  // For example, the ID "P-1234" gives "ZULUpload_temp_P-1234" inside the network folder.
  return platform::fs::joinPath(m_networkDirectory, "ZULUpload_temp_" + sessionID);
}

bool ZULNetworkURLSession::ensureTemporaryDirectoryExists() {
  // Spooled bodies may hold identifiers: the folder is the user's alone.
  missingFolder().forget();
  // An existing folder has its permissions tightened; true only when that succeeds.
  if (platform::fs::isDirectory(m_networkDirectory)) return !platform::fs::restrictToOwner(m_networkDirectory);
  std::shared_ptr<ZULNetworkLoggerDelegate> log = logger();
  platform::Result<platform::fs::FileAttributes> check = platform::fs::attributes(m_networkDirectory);
  // The expected missing-file errors stay silent; any other access error is logged as a warning,
  // and creation is still attempted.
  if (!check && check.error().code != platform::FileError::kReadNoSuchFile &&
      check.error().code != platform::FileError::kNoSuchFile && log) {
    log->ZULNetwork_logWithLevelContext(kZULNetworkLogLevelWarning, kZULNetworkMessageCodeURLSession014,
                                        "Error while trying to access Network temp folder. Error",
                                        errorContext(check.error()));
  }
  // Created with intermediate folders and mode 0700.
  if (std::optional<Error> error = platform::fs::createDirectory(m_networkDirectory, true, 0700)) {
    if (log) {
      log->ZULNetwork_logWithLevelContext(kZULNetworkLogLevelError, kZULNetworkMessageCodeURLSession015,
                                          "Cannot create temporary directory. Error", errorContext(*error));
    }
    return false;
  }
  // Only a newly created folder is excluded from backup here; an existing one is not touched
  // again.
  excludeFromBackupForURL(m_networkDirectory);
  return true;
}

void ZULNetworkURLSession::maybeRemoveTempFilesAtURL(const std::string& folder, double expiringTime) {
  if (folder.empty()) return;
  const double now = platform::Clock::current()->now();
  // The sweep is skipped while the folder is known to be missing and still too new to hold an
  // expired file.
  if (missingFolder().stillMissing(folder, now, expiringTime)) return;
  // Links are followed here, so a link to a missing folder counts as missing.
  if (nothingAt(folder, true)) {
    missingFolder().found(folder, now);
    return;
  }
  platform::Result<std::vector<platform::fs::DirectoryEntry>> entries =
      platform::fs::contentsOfDirectoryWithDates(folder);
  if (!entries) {
    // A vanished folder is not logged; any other listing error is logged at debug level.
    if (entries.error().code != platform::FileError::kReadNoSuchFile) {
      if (auto log = logger()) {
        log->ZULNetwork_logWithLevelContext(kZULNetworkLogLevelDebug, kZULNetworkMessageCodeURLSession012,
                                            "Cannot get files from the temporary network folder. Error",
                                            errorContext(entries.error()));
      }
    }
    return;
  }
  for (const platform::fs::DirectoryEntry& entry : *entries) {
    // Entries without a creation date are kept.
    if (!entry.creationDate) continue;
    // The absolute difference also removes files dated in the future by more than the limit. With
    // 3600 seconds, a file made 4000 seconds ago is removed and one made 100 seconds ago is kept.
    if (std::fabs(now - *entry.creationDate) > expiringTime) {
      removeTempItemAtURL(platform::fs::joinPath(folder, entry.name));
    }
  }
}

void ZULNetworkURLSession::removeTempItemAtURL(const std::string& path) {
  // Links are not followed here, so a dangling link is still removed.
  if (path.empty() || nothingAt(path, false)) return;
  std::optional<Error> error = platform::fs::removeItem(path);
  // A file removed meanwhile by someone else is not logged.
  if (!error || error->code == platform::FileError::kNoSuchFile) return;
  if (auto log = logger()) {
    log->ZULNetwork_logWithLevelContext(kZULNetworkLogLevelError, kZULNetworkMessageCodeURLSession013,
                                        "Failed to remove temporary uploading data file. Error",
                                        Value(error->localizedDescription()));
  }
}

void ZULNetworkURLSession::excludeFromBackupForURL(const std::string& path) {
  if (path.empty()) return;
  // A truthy result from excludeFromBackup means it failed, and that is logged at error level.
  if (platform::fs::excludeFromBackup(path)) {
    if (auto log = logger()) {
      log->ZULNetwork_logWithLevel(kZULNetworkLogLevelError, kZULNetworkMessageCodeURLSession016,
                                   "Cannot exclude temporary folder from iTunes backup");
    }
  }
}
