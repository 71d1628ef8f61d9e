#include "startup/startup.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/api.h"
#include "api/channel.h"
#include "api/messages.h"
#include "api/server.h"
#include "api/update.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/numbers.h"
#include "base/retry.h"
#include "base/strings.h"
#include "base/tasks.h"
#include "engine/engine.h"
#include "engine/update.h"
#include "gateway/reconnect.h"
#include "gateway/restore.h"
#include "gateway/session.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/process_clock.h"
#include "platform/program_update.h"
#include "platform/signals.h"
#include "platform/start_timeline.h"
#include "runner/run_log.h"
#include "runner/supervisor.h"
#include "state/app.h"
#include "state/version.h"
#include "window/window.h"

namespace orvane {
namespace {

constexpr char kControlKeyVariable[] = "PORTWARRENORVANE_CONTROL_KEY";
// Milliseconds: shortens an update's watch of its new program (api/update.h) for tests; a value
// past kSuccessorWatch, or not a number, leaves it as it is.
constexpr char kUpdateWatchVariable[] = "PORTWARRENORVANE_UPDATE_WATCH_MS";

bool isControlKey(std::string_view s) {
  if (s.size() != 48) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::chrono::milliseconds updateWatch() {
  const std::optional<std::string> text = platform::getEnv(kUpdateWatchVariable);
  const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(kSuccessorWatch);
  if (!text) return longest;
  decimalNumber<int64_t> ms = parseDecimal<int64_t>(*text, {.min = 0, .max = longest.count()});
  return ms.ok() ? std::chrono::milliseconds(ms.value) : longest;
}

// Start-up and shutdown of the process: the steps from the options to window or headless mode,
// and the one way out that every end takes (the window closed, "quit" over the loopback server
// or the channel, an interrupt or terminate signal, the end of an update's hand-over). It owns
// the data directory's lock, the application object, the command line's channel and headless
// mode's loopback server, and lives as long as the process (tasks keep using it while it ends).
class desktopStartup {
 public:
  // The exit status when the start ends before the background tasks begin; after that the
  // process ends in shutDown (exitNow), so no static destructor runs under a task.
  int run(int argc, char** argv);

 private:
  // The steps, in order; each returns the exit status when the start ends there.
  std::optional<int> readOptions(int argc, char** argv);
  std::optional<int> lockDataDirectory();
  std::optional<int> createApp();
  void loadConfig();
  void offerUpdates();
  std::optional<int> listenHeadless();
  void startBackgroundTasks();
  [[noreturn]] void runHeadless();
  [[noreturn]] void runWindow();

  // What an update takes away and gives back (updateHost).
  bool serveChannel() EXCLUDES(mu_);
  void releaseLock() EXCLUDES(mu_);
  bool retakeLock() EXCLUDES(mu_);
  void leaveDesktop() EXCLUDES(mu_);
  void comeBack() EXCLUDES(mu_);
  // After the window closed: true when an update's hand-over closed it and then went back, so
  // that the window opens again; false when the process is to end.
  bool windowReopens() EXCLUDES(mu_);

  // The up signal, once the process serves (the channel, and headless the loopback server) and
  // has tried its session restore.
  enum readyPart : unsigned { kChannel = 1, kServer = 2, kRestoreTried = 4 };
  void noteReady(readyPart part) EXCLUDES(mu_);

  // The loopback server's handler: every request is refused while another program has the
  // data directory.
  void handle(responseRecorder& w, const request& r) EXCLUDES(mu_);

  [[noreturn]] void shutDown(int status) EXCLUDES(mu_);

  // With PORTWARRENORVANE_LOG_FIRST_PAINT=1, the steps to the first frame in milliseconds after
  // the process was created (the window logs them with its own); otherwise nothing is timed.
  platform::startTimeline steps_;
  std::string program_;
  std::vector<std::string> args_;
  options opts_;
  std::string dir_;
  app* a_ = nullptr;
  handler routes_;          // the control API behind the loopback server's guard
  bool replacing_ = false;  // started by an update, in place of the program that ran before
  uint16_t port_ = 0;       // headless: the loopback port

  Mutex mu_;
  // Held for the life of the process (the system releases it however the process ends), except
  // while an update hands the folder to the new program.
  std::unique_ptr<platform::InstanceLock> lock_ GUARDED_BY(mu_);
  // The last one serves; stopped ones are kept, since a request of their own may still run.
  std::vector<std::unique_ptr<channelServer>> channels_ GUARDED_BY(mu_);
  std::vector<std::unique_ptr<controlServer>> servers_ GUARDED_BY(mu_);
  bool handedOver_ GUARDED_BY(mu_) = false;  // the lock released for an update
  bool away_ GUARDED_BY(mu_) = false;        // the window closed for an update's watch
  CondVar awayChanged_;
  unsigned ready_ GUARDED_BY(mu_) = 0;
  Mutex shutdownMu_;  // the first way out ends the process; later ones wait for that
};

int desktopStartup::run(int argc, char** argv) {
  steps_.stepDone("main");
  platform::prepareStopSignals();
  platform::keepFreedMemory();
  if (std::optional<int> end = readOptions(argc, argv)) return *end;
  if (std::optional<int> end = lockDataDirectory()) return *end;
  steps_.stepDone("data directory locked");
  if (std::optional<int> end = createApp()) return *end;
  loadConfig();
  steps_.stepDone("config loaded");
  offerUpdates();
  if (opts_.NoWindow) {
    if (std::optional<int> end = listenHeadless()) return *end;
    runHeadless();
  }
  runWindow();
}

std::optional<int> desktopStartup::readOptions(int argc, char** argv) {
  program_ = argc > 0 ? argv[0] : "portwarren-orvane-desktop";
  args_.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  optionsParse parsed = parseOptions(args_);
  if (parsed.outcome == optionsParse::Outcome::Version) {
    std::string text = versionText();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (parsed.outcome != optionsParse::Outcome::Run) {
    std::string text;
    if (parsed.outcome == optionsParse::Outcome::Error) text = parsed.message + "\n";
    text += usageText(program_);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return parsed.outcome == optionsParse::Outcome::Help ? 0 : 2;
  }
  opts_ = parsed.opts;
  return std::nullopt;
}

std::optional<int> desktopStartup::lockDataDirectory() {
  Result<std::string> dir = appDataDir();
  if (!dir.ok()) {
    logLine("cannot resolve app data directory: " + dir.error().text());
    return 1;
  }
  dir_ = dir.value();
  for (const char* sub : {"logs", "engine"}) {
    if (Status s = platform::createDirectories(platform::joinPath(dir_, sub)); !s.ok()) {
      logLine(fmt::format("prepare {}: {}", sub, s.text()));
      return 1;
    }
  }
  // A folder of another user, or one that others may write, is not used: judged once its folders
  // are there (the folder as it will be used), before anything else is read or written in it
  // (the lock file, "config.json").
  if (Status s = platform::checkDataDirectory(dir_); !s.ok()) {
    logLine("[desktop] " + s.text());
    return 1;
  }
  // One client per data directory: a second one would overwrite the first one's "config.json"
  // and run its tunnels twice with one token. Taken before anything is read or written there.
  Result<std::unique_ptr<platform::InstanceLock>> lock = platform::InstanceLock::acquire(dir_);
  if (!lock.ok()) {
    logLine("[desktop] lock data directory: " + lock.error().text());
    return 1;
  }
  if (!lock.value()) {
    // A second launch in window mode brings the running client's window forward and ends
    // quietly; when that client has no window (headless), it is refused like a headless one.
    if (!opts_.NoWindow && showRunningWindow(dir_)) return 0;
    logLine("[desktop] another client is running with this data directory: " + dir_);
    return 1;
  }
  MutexLock l(mu_);
  lock_ = std::move(lock.value());
  return std::nullopt;
}

std::optional<int> desktopStartup::createApp() {
  Result<std::optional<std::string>> key = controlKeyFromEnvironment();
  if (!key.ok()) {
    logLine("[desktop] " + key.error().text());
    return 1;
  }
  Result<std::unique_ptr<app>> created = newApp(dir_, std::move(key.value()));
  if (!created.ok()) {
    logLine("[desktop] control key: " + created.error().text());
    return 1;
  }
  // Lives for the whole process: background tasks such as the engine preparation may still use
  // it while the process ends.
  a_ = created.value().release();
  a_->exitProcess = [this](int status) { shutDown(status); };
  routes_ = routes(*a_);
  a_->restoreTried = [this] { noteReady(kRestoreTried); };
  return std::nullopt;
}

void desktopStartup::loadConfig() {
  if (Status s = a_->load(); !s.ok()) logLine("[desktop] config load: " + s.text());
  replacing_ = platform::getEnv(kReplacesVariable).has_value();
  platform::unsetEnv(kReplacesVariable);
  // What an update left behind goes; a program that ran before this one and still watches it
  // keeps its ".old" until it has ended (api/update.h).
  platform::removeFileQuietly(releaseDownloadPath(a_->dir));
  runTask([self = platform::executablePath()] {
    for (const std::string& done :
         platform::removeUpdateLeftovers(self, kSuccessorWatch + kSuccessorPatience))
      logLine("[desktop] update: " + done);
  });
}

void desktopStartup::offerUpdates() {
  setUpdateHost(updateHost{
      .program = platform::executablePath(),
      .args = args_,
      .releaseLock = [this] { releaseLock(); },
      .retakeLock = [this] { return retakeLock(); },
      .leave = [this] { leaveDesktop(); },
      .comeBack = [this] { comeBack(); },
      .watch = updateWatch(),
      .afterStagedChecked = {},
  });
}

std::optional<int> desktopStartup::listenHeadless() {
  // Bound before any task starts, so that the application's start-up fields are all set before
  // anything else can read them.
  // The program this one replaces gives its port up just before it starts this one.
  Result<std::unique_ptr<controlServer>> listening =
      retrying(replacing_ && opts_.Port != 0 ? kTakeOverRetry : retryPolicy{},
               [this] { return controlServer::listen(opts_.Port); });
  if (!listening.ok()) {
    logLine("listen local control port: " + listening.error().text());
    return 1;
  }
  port_ = listening.value()->port();
  a_->baseURL = fmt::format("http://127.0.0.1:{}", port_);
  a_->hostHeader = a_->baseURL.substr(std::string_view("http://").size());
  MutexLock l(mu_);
  servers_.push_back(std::move(listening.value()));
  return std::nullopt;
}

// Day files older than the kept days go now and whenever the date changes. The engine is checked
// (or fetched) in both modes, again and again while the network fails; a start or the install
// route that comes meanwhile does the same under engineMu. The network watch wakes those tries,
// and the remembered sign-in's, when the network comes back or the computer resumes. The command
// line's channel is served in both modes (headless: before the ready line). The window starts
// all of them after its first frame, and then asks for a newer release; headless mode asks after
// the restore.
void desktopStartup::startBackgroundTasks() {
  app& a = *a_;
  runTask([dir = a.dir] { keepDayFilesPruned(dir); });
  runTask([&a] { keepPreparingEngine(a); });
  watchReconnects(a);
  if (!opts_.NoWindow) runTask([&a] { watchForUpdates(a, kVersion, {}); });
  if (serveChannel()) noteReady(kChannel);
}

void desktopStartup::runHeadless() {
  app& a = *a_;
  startBackgroundTasks();
  {
    MutexLock l(mu_);
    servers_.back()->serve(
        admitByGuard(a), [this](responseRecorder& w, const request& r) { handle(w, r); },
        answersAtOnce,
        [](const Error& e) { logLine("[desktop] local server stopped: " + e.text()); });
  }
  logLine("[desktop] control plane ready on " + a.baseURL);
  logLine("[desktop] data directory: " + a.dir);
  noteReady(kServer);
  runTask([this, &a] {
    restoreOutcome first = restoreOnce(a);
    noteReady(kRestoreTried);
    if (keepRestoring(a, std::move(first))) autoStartTunnels(a);
    watchForUpdates(a, kVersion, {});
  });
  platform::waitForStopSignal();
  shutDown(0);
}

void desktopStartup::runWindow() {
  platform::startTimeline steps = std::move(steps_);
  bool first = true;
  for (;;) {
    // Opened again (in the tray) only after an update that was undone, with its notice.
    Status s =
        first ? openAppWindow(*a_, opts_.Tray, std::move(steps), [this] { startBackgroundTasks(); })
              : openAppWindow(*a_, true);
    if (!s.ok()) {
      logLine("[desktop] cannot open native window: " + s.text() +
              "; start with -no-window to run without it");
      shutDown(1);
    }
    if (!windowReopens()) shutDown(0);
    first = false;
  }
}

bool desktopStartup::serveChannel() {
  // The command line's channel goes with the lock: the program an update starts serves it under
  // the same name. The program this one replaces has let go of the channel's name, but the
  // system may close its last pipe instance a moment later.
  Result<std::unique_ptr<channelServer>> serving = retrying(
      replacing_ ? kTakeOverRetry : retryPolicy{}, [this] { return channelServer::start(*a_); });
  if (!serving.ok()) {
    logLine("[desktop] control channel: " + serving.error().text());
    return false;
  }
  MutexLock l(mu_);
  channels_.push_back(std::move(serving.value()));
  return true;
}

void desktopStartup::releaseLock() {
  channelServer* channel = nullptr;
  controlServer* server = nullptr;
  {
    MutexLock l(mu_);
    handedOver_ = true;
    if (!channels_.empty()) channel = channels_.back().get();
    if (!servers_.empty()) server = servers_.back().get();
  }
  // Kept in their lists, so still there once the lock is let go.
  if (channel != nullptr) channel->stop();
  if (server != nullptr) server->stopListening();
  MutexLock l(mu_);
  lock_.reset();
}

bool desktopStartup::retakeLock() {
  Result<std::unique_ptr<platform::InstanceLock>> again = platform::InstanceLock::acquire(dir_);
  if (!again.ok() || !again.value()) return false;
  std::unique_ptr<controlServer> server;
  if (opts_.NoWindow) {
    // The same port as before, which the new program gave up when it ended.
    Result<std::unique_ptr<controlServer>> listening = controlServer::listen(port_);
    if (listening.ok()) {
      server = std::move(listening.value());
      server->serve(
          admitByGuard(*a_), [this](responseRecorder& w, const request& r) { handle(w, r); },
          answersAtOnce,
          [](const Error& e) { logLine("[desktop] local server stopped: " + e.text()); });
    } else {
      logLine("[desktop] listen local control port again: " + listening.error().text());
    }
  }
  {
    MutexLock l(mu_);
    lock_ = std::move(again.value());
    handedOver_ = false;
    if (server) servers_.push_back(std::move(server));
  }
  (void)serveChannel();
  return true;
}

void desktopStartup::leaveDesktop() {
  {
    MutexLock l(mu_);
    away_ = true;
  }
  closeAppWindow();
}

void desktopStartup::comeBack() {
  MutexLock l(mu_);
  away_ = false;
  awayChanged_.notifyAll();
}

bool desktopStartup::windowReopens() {
  MutexLock l(mu_);
  if (!away_) return false;
  awayChanged_.wait(mu_, [&]() REQUIRES(mu_) { return !away_; });
  return true;
}

void desktopStartup::noteReady(readyPart part) {
  const unsigned all = kChannel | kRestoreTried | (opts_.NoWindow ? kServer : 0);
  {
    MutexLock l(mu_);
    const unsigned before = ready_;
    ready_ |= part;
    if (before == ready_ || ready_ != all) return;
  }
  // A previous program waiting to hand over (api/update.h) watches this one from now on.
  platform::announceUp(dir_);
}

void desktopStartup::handle(responseRecorder& w, const request& r) {
  {
    MutexLock l(mu_);
    if (handedOver_) return writeError(w, 503, api_text::kHandedOver);
  }
  routes_(w, r);
}

void desktopStartup::shutDown(int status) {
  MutexLock once(shutdownMu_);
  channelServer* channel = nullptr;
  {
    MutexLock l(mu_);
    if (!channels_.empty()) channel = channels_.back().get();
  }
  if (channel != nullptr) channel->stop();
  stopAll(*a_);
  // The loopback server is not shut down first; it ends with the process.
  exitNow(status);
}

}  // namespace

Result<std::optional<std::string>> controlKeyFromEnvironment() {
  std::optional<std::string> value = platform::getEnv(kControlKeyVariable);
  // Engines started later must never inherit the key.
  platform::unsetEnv(kControlKeyVariable);
  if (!value) return std::optional<std::string>();
  if (!isControlKey(*value)) {
    return Error(fmt::format("{} must be 48 lowercase hexadecimal digits", kControlKeyVariable));
  }
  return std::optional<std::string>(std::move(*value));
}

int runDesktop(int argc, char** argv) {
  // Never freed: tasks use it while the process ends.
  static desktopStartup* process = new desktopStartup;
  return process->run(argc, argv);
}

}  // namespace orvane
