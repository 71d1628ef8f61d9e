/*
 * Exercises route matching, the quit action's delayed exit and the JSON writer, reading each reply
 * from a responseRecorder with no server started here.
 */
#include "api/api.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "state/app.h"
#include "testing/api_call.h"

namespace orvane {
namespace {

using test_support::callAPI;

TEST(HandleAPI, UnknownRoutesAndWrongMethodsAreNotFound) {
  app a;
  // Each pair misses for its own reason: a method the route does not take, "Quit" in the wrong
  // case, an empty route after "/api/", or a trailing slash that is not trimmed.
  for (auto [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/nothing"},
                                                        {"GET", "/api/quit"},
                                                        {"POST", "/api/Quit"},
                                                        {"GET", "/api/folder"},
                                                        {"POST", "/api/"},
                                                        {"POST", "/api"},
                                                        {"POST", "quit/"},
                                                        {"DELETE", "/api/quit"}}) {
    responseRecorder w = callAPI(a, method, path);
    EXPECT_EQ(w.status, 404) << method << " " << path;
    EXPECT_EQ(w.body, "{\"error\":\"not found\"}\n") << method << " " << path;
    EXPECT_EQ(w.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(w.header("Cache-Control"), "no-store");
  }
}

TEST(HandleAPI, QuitAnswersFirstThenStopsAndExits) {
  app a;
  // Atomic because the exit may come from another thread while this one polls; -1 means not called
  // yet, as a real exit here gives 0.
  std::atomic<int> exitStatus{-1};
  // Replaces the real exit, which would end the test program.
  a.exitProcess = [&](int status) { exitStatus = status; };
  auto start = std::chrono::steady_clock::now();
  // The bare route and the one below "/api/" are the same route.
  responseRecorder w = callAPI(a, "POST", "quit");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"ok\":true}\n");
  EXPECT_EQ(exitStatus.load(), -1) << "the reply comes before the exit";
  // Gives up after 10 s, so a missing exit fails the check below with -1 rather than hanging.
  while (exitStatus.load() == -1 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(exitStatus.load(), 0);
  // The clock started before the request, so this bounds request and delay together.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST(WriteJSON, EscapesAndEndsWithANewline) {
  responseRecorder w;
  writeJSON(w, 418, json::errorObject("<b>&"));
  EXPECT_EQ(w.status, 418);
  EXPECT_EQ(w.body, "{\"error\":\"\\u003cb\\u003e\\u0026\"}\n");
}

}  // namespace
}  // namespace orvane
