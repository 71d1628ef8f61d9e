/*
 * Runs the Google Test suite, or acts as a scripted child process when the first argument starts
 * with kChildFlag. main decides between the two before Google Test sees the arguments, and
 * runChild picks a behaviour from the text after the flag. The child modes report through stdout,
 * stderr and the exit code, which is how the parent can observe them. Some modes start this same
 * executable again in "sleep" mode, which gives the tests a grandchild to watch.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "testing/child_process.h"

namespace orvane::test_support {
namespace {

// The flush lets a parent read a line such as "ready" or "locked" while the child is still
// running, not only once it exits.
void writeOut(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

void sleepMs(const char* ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(ms)));
}

}  // namespace

// Needs argv[1] to start with kChildFlag, which main has checked. A known mode with the wrong
// number of arguments matches no branch, so it ends like an unknown one with exit code 100.
int runChild(int argc, char** argv) {
  std::string_view mode = std::string_view(argv[1]).substr(kChildFlag.size());
  char** args = argv + 2;
  int nargs = argc - 2;
  if (mode == "print" && nargs == 3) {
    writeOut(stdout, args[0]);
    writeOut(stderr, args[1]);
    return std::atoi(args[2]);
  }
  if (mode == "args") {
    for (int i = 0; i < nargs; ++i) {
      std::string line = "<";
      line += args[i];
      line += ">\n";
      writeOut(stdout, line);
    }
    return 0;
  }
  if (mode == "env") {
    for (int i = 0; i < nargs; ++i) {
      std::optional<std::string> value = platform::getEnv(args[i]);
      writeOut(stdout, std::string(args[i]) + (value ? "=" + *value : " unset") + "\n");
    }
    return 0;
  }
  if (mode == "cwd") {
    std::u8string dir = std::filesystem::current_path().u8string();
    writeOut(stdout, std::string(dir.begin(), dir.end()));
    return 0;
  }
  // Reads until end of input, so the parent has to close its end before an answer comes. The count
  // tells empty input apart: nothing gives "stdin 0", "ab" gives "stdin 2: ab".
  if (mode == "stdin") {
    std::string text;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, stdin)) text.append(buf, n);
    writeOut(stdout, "stdin " + std::to_string(text.size()) + (text.empty() ? "" : ": " + text));
    return 0;
  }
  if (mode == "sleep" && nargs == 1) {
    sleepMs(args[0]);
    return 0;
  }
  if (mode == "tree" && nargs == 1) {
    int64_t pid =
        startPlainChild(platform::executablePath(), {std::string(kChildFlag) + "sleep", args[0]});
    writeOut(stdout, "grandchild " + std::to_string(pid) + "\n");
    sleepMs(args[0]);
    return 0;
  }
  if (mode == "orphan" && nargs == 1) {
    platform::ProcessSpec launch;
    launch.program = platform::executablePath();
    launch.args = {std::string(kChildFlag) + "sleep", args[0]};
    launch.diesWithParent = true;
    std::unique_ptr<platform::Process> grandchild;
    // Started from a thread that ends at once: the grandchild must outlive that thread and die
    // only with this process.
    std::thread([&] {
      auto p = platform::Process::start(launch);
      if (p.ok()) grandchild = std::move(p).value();
    }).join();
    // A pid of -1 tells the parent that the grandchild could not be started.
    writeOut(stdout, "grandchild " + std::to_string(grandchild ? grandchild->pid() : -1) + "\n");
    sleepMs(args[0]);
    return 0;
  }
  if (mode == "lock" && nargs == 1) {
    auto lock = platform::InstanceLock::acquire(args[0]);
    if (!lock.ok()) {
      writeOut(stdout, "error " + lock.error().text() + "\n");
      return 1;
    }
    if (!lock.value()) {
      writeOut(stdout, "held\n");
      return 0;
    }
    // The lock object stays in scope during the sleep, so a second process can be tried against
    // it. The 300000 ms (5 minutes) bound the child's life if nobody ends it.
    writeOut(stdout, "locked\n");
    sleepMs("300000");
    return 0;
  }
  if (mode == "stop") {
    platform::prepareStopSignals();
    // Written only after prepareStopSignals has returned, so a parent that waits for this line
    // does not signal too early.
    writeOut(stderr, "ready\n");
    platform::waitForStopSignal();
    writeOut(stderr, "stopped\n");
    return 0;
  }
  writeOut(stderr, "unknown child mode\n");
  return 100;
}

}  // namespace orvane::test_support

int main(int argc, char** argv) {
  // The process tests start this binary as their child program.
  if (argc > 1 && std::string_view(argv[1]).starts_with(orvane::test_support::kChildFlag)) {
    return orvane::test_support::runChild(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
