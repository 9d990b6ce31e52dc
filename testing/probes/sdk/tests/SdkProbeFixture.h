// SdkProbeFixture: runs sdk-probe as scripts and CI do, in a temporary home
// of its own, with every environment value the probe reads set by the test
// (bundle resources, an unreachable services address, a private keychain).
//
//   class WireProbeTest : public sdkprobetest::SdkProbeFixture {};
//   TEST_F(WireProbeTest, X) { auto r = run("wire-encode Event '{}'"); ... }
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "testing/ProgramRun.h"
#include "testing/TempHome.h"

namespace sdkprobetest {

struct ProbeRun : testkit::ProgramRun {
  std::string err;  // everything written to standard error
};

// A run's exit status and standard output, one entry per line.
struct ProbeLines {
  int status = -1;
  std::vector<std::string> lines;
};

// The app ID the tests' service files give.
inline constexpr const char* kAppID = "1:123456789012:ios:0123abcdef";

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SdkProbeFixture : public ::testing::Test {
 protected:
  // The shell command that runs the probe with these arguments and the
  // fixture's environment (its output not redirected).
  std::string probeCommand(const std::string& arguments) const {
    return environment + "APP_RESOURCES='" + resources + "' APP_SERVICES_URL=" + servicesURL +
           " APP_REACHABILITY=" + reachability + " APP_KEYCHAIN_ROOT='" + home.file("keychain") + "' '" +
           testkit::builtProgram("sdk-probe") + "' " + arguments;
  }

  // The output lines that begin with one of the prefixes, in order.
  static std::vector<std::string> lines(const std::string& out, const std::vector<std::string>& prefixes = {"=> "}) {
    std::vector<std::string> found;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
      for (const std::string& prefix : prefixes) {
        if (line.starts_with(prefix)) {
          found.push_back(line);
          break;
        }
      }
    }
    return found;
  }

  // Start-up fetches the installation ID alongside the start's own events
  // (its first open, then its engagement): those stored before it arrived
  // have a metadata row without it and make bundle 1 on their own (bundle 1
  // then has no "t30=" line); the rest, and every event logged after the
  // start settled, carry it. The number of the start's events apart, up to
  // the number it has.
  static size_t startEventsApart(const std::string& out, size_t startEvents = 2) {
    if (out.find("=> bundle 1 t30=") != std::string::npos) return 0;
    return std::min(lines(out, {"=> bundle 1 event "}).size(), startEvents);
  }

  // The prefix of the lines of the n-th bundle of the events logged after
  // analytics-start settled ("=> bundle K "), after any bundle of the start's
  // own events apart (see startEventsApart).
  static std::string loggedBundle(const std::string& out, int n = 1) {
    return "=> bundle " + std::to_string(n + (startEventsApart(out) > 0 ? 1 : 0)) + " ";
  }

  ProbeRun run(const std::string& arguments) {
    const std::string errPath = home.file("stderr.txt");
    const std::string command = probeCommand(arguments) + " 2>'" + errPath + "'";
    ProbeRun result;
    static_cast<testkit::ProgramRun&>(result) = testkit::runCommand(command);
    std::ifstream in(errPath);
    result.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
  }

  // One run and what it must give: the exit status, standard output, and a
  // fragment of standard error when one is given.
  struct Case {
    std::string arguments;
    int status;
    std::string out;
    std::string err = {};
  };

  void expectAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.arguments);
      ProbeRun r = run(c.arguments);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, c.out);
      if (!c.err.empty()) {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      }
    }
  }

  // Starts the probe in the background, its standard output and error
  // dropped; returns its process id (the probe's own, so that
  // testkit::killAndReap reaches it).
  pid_t start(const std::string& arguments) const {
    return testkit::startCommand("exec env " + probeCommand(arguments) + " >/dev/null 2>&1");
  }

  // Writes bytes to a file of the temporary home and returns its path.
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = home.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  testkit::TempHome home;
  // Where the probe's requests go (a test points it at its fake service;
  // shell text, so "$port" may stand in it).
  std::string servicesURL = "http://127.0.0.1:9";
  // The network as the probe sees it ("reachable" or "unreachable").
  std::string reachability = "unreachable";
  // The bundle's resource folder.
  std::string resources = testkit::binFolder() + "/../resources";
  // Further environment assignments of the command line ("NAME=value ").
  std::string environment;
};

}  // namespace sdkprobetest
