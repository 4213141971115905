// A fresh folder and a test server (tests/support/orvtestserver.h) opened
// on it for each test.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestserver.h"

namespace orv::test {

class ServerTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    FServer = std::make_unique<TTestServer>(FolderName(), Configure);
  }
  void TearDown() override {
    FServer.reset();
    TempFolderTest::TearDown();
  }

  TTestServer& Server() { return *FServer; }
  // Set before SetUp runs (in the test class's constructor) to adjust the
  // server before it opens.
  TTestServer::TConfigure Configure;

 private:
  std::unique_ptr<TTestServer> FServer;
};

}  // namespace orv::test
