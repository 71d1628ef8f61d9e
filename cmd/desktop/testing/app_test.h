// Fixtures for the tests that drive an app object in the test process: a fresh data directory
// and a folder of its own for the secrets store, and, for the tests against the development
// gateway, that gateway (reset for each test) as the web base.
#pragma once

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "state/app.h"
#include "state/config.h"
#include "testing/dev_gateway.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::test_support {

// An app whose data directory is `data` and whose secrets (the sodium key on POSIX, found through
// XDG_DATA_HOME) live in `keyHome`; its configuration is left as the test sets it.
class appTest : public ::testing::Test {
 protected:
  appTest() { a.dir = data.path(); }

  TempDir keyHome;
  ScopedEnv keyEnv{"XDG_DATA_HOME", keyHome.path()};
  TempDir data;
  app a;
};

// appTest with the default configuration pointed at the development gateway, which every test
// gets freshly reset. A derived SetUp calls this one first.
class gatewayAppTest : public appTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gw.url().empty()) << gw.error();
    MutexLock lock(a.mu);
    a.cfg = defaultConfig();
    a.cfg.WebBase = gw.url();
  }

  devGateway& gw = devGateway::fresh();
};

}  // namespace orvane::test_support
