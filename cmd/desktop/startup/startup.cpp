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
#include "api/server.h"
#include "api/update.h"
#include "base/log.h"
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
#include "startup/version.h"
#include "state/app.h"
#include "window/window.h"

namespace orvane {
namespace {

constexpr char kControlKeyVariable[] = "PORTWARRENORVANE_CONTROL_KEY";

bool isControlKey(std::string_view s) {
  if (s.size() != 48) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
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
  // With PORTWARRENORVANE_LOG_FIRST_PAINT=1, the steps to the first frame in milliseconds after
  // the process was created (the window logs them with its own); otherwise nothing is timed.
  platform::startTimeline startSteps;
  startSteps.stepDone("main");
  platform::prepareStopSignals();
  platform::keepFreedMemory();

  std::string program = argc > 0 ? argv[0] : "portwarren-orvane-desktop";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  optionsParse parsed = parseOptions(args);
  if (parsed.outcome == optionsParse::Outcome::Version) {
    std::string text = versionText();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (parsed.outcome != optionsParse::Outcome::Run) {
    std::string text;
    if (parsed.outcome == optionsParse::Outcome::Error) text = parsed.message + "\n";
    text += usageText(program);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return parsed.outcome == optionsParse::Outcome::Help ? 0 : 2;
  }
  const options& opts = parsed.opts;

  Result<std::string> dir = appDataDir();
  if (!dir.ok()) {
    logLine("cannot resolve app data directory: " + dir.error().text());
    return 1;
  }
  for (const char* sub : {"logs", "engine"}) {
    if (Status s = platform::createDirectories(platform::joinPath(dir.value(), sub)); !s.ok()) {
      logLine(fmt::format("prepare {}: {}", sub, s.text()));
      return 1;
    }
  }
  // A folder of another user, or one that others may write, is not used: judged once its folders
  // are there (the folder as it will be used), before anything else is read or written in it
  // (the lock file, "config.json").
  if (Status s = platform::checkDataDirectory(dir.value()); !s.ok()) {
    logLine("[desktop] " + s.text());
    return 1;
  }

  // One client per data directory: a second one would overwrite the first one's "config.json"
  // and run its tunnels twice with one token. Taken before anything is read or written there.
  Result<std::unique_ptr<platform::InstanceLock>> lock =
      platform::InstanceLock::acquire(dir.value());
  if (!lock.ok()) {
    logLine("[desktop] lock data directory: " + lock.error().text());
    return 1;
  }
  if (!lock.value()) {
    // A second launch in window mode brings the running client's window forward and ends
    // quietly; when that client has no window (headless), it is refused like a headless one.
    if (!opts.NoWindow && showRunningWindow(dir.value())) return 0;
    logLine("[desktop] another client is running with this data directory: " + dir.value());
    return 1;
  }
  // Held for the life of the process (the system releases it however the process ends), except
  // while an update hands the folder to the new program (api/update.h).
  auto* heldLock = new std::unique_ptr<platform::InstanceLock>(std::move(lock.value()));
  startSteps.stepDone("data directory locked");

  Result<std::optional<std::string>> key = controlKeyFromEnvironment();
  if (!key.ok()) {
    logLine("[desktop] " + key.error().text());
    return 1;
  }
  Result<std::unique_ptr<app>> created = newApp(dir.value(), std::move(key.value()));
  if (!created.ok()) {
    logLine("[desktop] control key: " + created.error().text());
    return 1;
  }
  // Lives for the whole process: background tasks such as the engine preparation may still use
  // it while the entry point returns.
  app& a = *created.value().release();

  if (Status s = a.load(); !s.ok()) logLine("[desktop] config load: " + s.text());
  startSteps.stepDone("config loaded");
  // Up: a previous program waiting to hand over (api/update.h) may end now; what an update left
  // behind goes once it has.
  platform::announceUp(a.dir);
  platform::removeFileQuietly(releaseDownloadPath(a.dir));
  const std::string self = platform::executablePath();
  runTask([self] {
    for (const std::string& done : platform::removeUpdateLeftovers(self, kSuccessorPatience))
      logLine("[desktop] update: " + done);
  });
  // The command line's channel, served in both modes, goes with the lock: the program an update
  // starts serves it under the same name. A stopped server is kept, since a request of its own may
  // still be running.
  auto channels = std::make_shared<std::vector<std::unique_ptr<channelServer>>>();
  const bool replacing = platform::getEnv(kReplacesVariable).has_value();
  platform::unsetEnv(kReplacesVariable);
  auto serveChannel = [&a, channels, replacing] {
    // The program this one replaces has let go of the channel's name, but the system may close
    // its last pipe instance a moment later.
    Result<std::unique_ptr<channelServer>> serving = retrying(
        replacing ? kTakeOverRetry : retryPolicy{}, [&a] { return channelServer::start(a); });
    if (serving.ok()) {
      channels->push_back(std::move(serving.value()));
    } else {
      logLine("[desktop] control channel: " + serving.error().text());
    }
  };
  auto stopChannel = [channels] {
    if (!channels->empty()) channels->back()->stop();
  };
  setUpdateHost(updateHost{
      .program = self,
      .args = args,
      .releaseLock =
          [heldLock, stopChannel] {
            stopChannel();
            heldLock->reset();
          },
      .retakeLock =
          [heldLock, dir = a.dir, serveChannel] {
            Result<std::unique_ptr<platform::InstanceLock>> again =
                platform::InstanceLock::acquire(dir);
            if (!again.ok() || !again.value()) return false;
            *heldLock = std::move(again.value());
            serveChannel();
            return true;
          },
  });
  auto watchUpdates = [&a] { runTask([&a] { watchForUpdates(a, kVersion, {}); }); };
  // Headless mode binds its port before any task starts, so that the application's start-up
  // fields are all set before anything else can read them.
  std::unique_ptr<controlServer> server;
  if (opts.NoWindow) {
    // The program this one replaces holds its port until it has seen this one up.
    Result<std::unique_ptr<controlServer>> listening =
        retrying(replacing && opts.Port != 0 ? kTakeOverRetry : retryPolicy{},
                 [&opts] { return controlServer::listen(opts.Port); });
    if (!listening.ok()) {
      logLine("listen local control port: " + listening.error().text());
      return 1;
    }
    server = std::move(listening.value());
    a.baseURL = fmt::format("http://127.0.0.1:{}", server->port());
    a.hostHeader = a.baseURL.substr(std::string_view("http://").size());
  }

  // Day files older than the kept days go now and whenever the date changes. The engine is
  // checked (or fetched) in both modes, again and again while the network fails; a start or the
  // install route that comes meanwhile does the same under engineMu. The network watch wakes
  // those tries, and the remembered sign-in's, when the network comes back or the computer
  // resumes. The command line's channel is served in both modes (headless: before the ready
  // line). The window starts all of them after its first frame, and then asks for a newer
  // release; headless mode asks after the restore.
  auto startBackgroundTasks = [&a, &opts, watchUpdates, serveChannel] {
    runTask([dir = a.dir] { keepDayFilesPruned(dir); });
    runTask([&a] { keepPreparingEngine(a); });
    watchReconnects(a);
    if (!opts.NoWindow) watchUpdates();
    serveChannel();
  };

  if (opts.NoWindow) {
    startBackgroundTasks();
    server->serve(admitByGuard(a), routes(a), answersAtOnce,
                  [](const Error& e) { logLine("[desktop] local server stopped: " + e.text()); });
    logLine("[desktop] control plane ready on " + a.baseURL);
    logLine("[desktop] data directory: " + a.dir);
    runTask([&a, watchUpdates] {
      if (keepRestoring(a, restoreOnce(a))) autoStartTunnels(a);
      watchUpdates();
    });
    platform::waitForStopSignal();
    stopChannel();
    stopAll(a);
    // The server is not shut down first; it ends with the process.
    exitNow(0);
  }

  if (Status s = openAppWindow(a, opts.Tray, std::move(startSteps), startBackgroundTasks);
      !s.ok()) {
    logLine("[desktop] cannot open native window: " + s.text() +
            "; start with -no-window to run without it");
    stopChannel();
    stopAll(a);
    exitNow(1);
  }
  stopChannel();
  stopAll(a);
  exitNow(0);
}

}  // namespace orvane
