// A site's worth of units on one bridge: a hundred started and stopped by
// one reload, and a unit stalled inside its reply that must not cost the
// others their pace.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "BridgeFixture.h"
#include "RecordingUnit.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<sim::SimUnit> StartUnit() {
  std::string error;
  sim::SimOptions options;
  options.port = 0;
  auto unit = StartRecordingUnit(options, error);
  EXPECT_TRUE(unit) << error;
  return unit;
}

std::vector<std::unique_ptr<sim::SimUnit>> StartUnits(int count) {
  std::vector<std::unique_ptr<sim::SimUnit>> units;
  for (int i = 0; i < count; ++i) units.push_back(StartUnit());
  return units;
}

std::string Sections(const std::vector<std::unique_ptr<sim::SimUnit>>& units) {
  std::string config;
  for (std::size_t i = 0; i < units.size(); ++i) {
    config += UnitSection("u" + std::to_string(i + 1), units[i]->Port());
  }
  return config;
}

long Descriptors(pid_t pid) {
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  return std::distance(std::filesystem::directory_iterator(fds), {});
}

// Waits for `value()` to be `expected`, within the bound; the last value.
template <typename Read>
long Settles(Read value, long expected, int timeoutMs = kBridgeWaitMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  long now = value();
  while (now != expected && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = value();
  }
  return now;
}

TEST(ManyUnits, AHundredStartAndStopWithOneReloadEachAndLeaveNothingBehind) {
  constexpr int kUnits = 100;
  auto first = StartUnit();
  ASSERT_TRUE(first);
  BridgeProcess bridge(UnitSection("first", first->Port()));
  ASSERT_TRUE(bridge.WaitForLog("first: connected to")) << bridge.Log();
  const pid_t pid = bridge.Process().Pid();
  const long descriptorsBefore = Descriptors(pid);

  auto units = StartUnits(kUnits);
  bridge.Rewrite(UnitSection("first", first->Port()) + Sections(units));
  bridge.Mark();
  bridge.Process().Signal(SIGHUP);
  for (int i = 1; i <= kUnits; ++i) {
    ASSERT_TRUE(bridge.WaitForLog("u" + std::to_string(i) + ": connected to")) << bridge.Log();
  }
  for (const auto& unit : units) EXPECT_EQ(unit->ConnectionsAccepted(), 1);

  bridge.Rewrite(UnitSection("first", first->Port()));
  bridge.Mark();
  bridge.Process().Signal(SIGHUP);
  for (int i = 1; i <= kUnits; ++i) {
    ASSERT_TRUE(bridge.WaitForLog("u" + std::to_string(i) + ": removed")) << bridge.Log();
  }
  for (const auto& unit : units) {
    ASSERT_TRUE(unit->WaitForConnectionsOpen(0, kBridgeWaitMs));
    EXPECT_EQ(unit->Frames().back().bytes, kdt::GoodbyeFrame());
  }
  EXPECT_EQ(Settles([&] { return Descriptors(pid); }, descriptorsBefore), descriptorsBefore);
  EXPECT_EQ(first->ConnectionsAccepted(), 1);  // its session went on throughout
  EXPECT_EQ(bridge.End(), 0);
}

// Exchanges per second of the units together over the window.
double RateOver(const std::vector<std::unique_ptr<sim::SimUnit>>& units,
                std::chrono::milliseconds window) {
  std::size_t before = 0;
  for (const auto& unit : units) before += unit->Frames().size();
  const auto start = Clock::now();
  std::this_thread::sleep_for(window);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::size_t after = 0;
  for (const auto& unit : units) after += unit->Frames().size();
  return double(after - before) / seconds;
}

// At the default pace, what sets each unit's rate is its interval: a unit
// that stalls inside a reply (and again after every reconnect) must not
// take that from the others. The others' rate is measured with the unit
// answering and then stalled, in pairs: a pair in which the stall costs
// nothing is the proof, as a stall that held up the others would cost them
// in every pair, while the machine's other work may cost one window alone.
TEST(ManyUnits, AUnitStalledInsideItsReplyCostsTheOthersNothingOfTheirPace) {
  constexpr int kOthers = 8;
  constexpr int kPairs = 3;
  constexpr std::chrono::milliseconds kWindow{4000};
  auto others = StartUnits(kOthers);
  auto stalled = StartUnit();
  ASSERT_TRUE(stalled);
  BridgeProcess bridge(Sections(others) + UnitSection("stalled", stalled->Port()));
  for (int i = 1; i <= kOthers; ++i) {
    ASSERT_TRUE(bridge.WaitForLog("u" + std::to_string(i) + ": connected to")) << bridge.Log();
  }
  ASSERT_TRUE(bridge.WaitForLog("stalled: connected to")) << bridge.Log();

  std::string rates;  // "answering / stalled" of each pair
  bool unharmed = false;
  for (int pair = 0; pair < kPairs && !unharmed; ++pair) {
    if (pair > 0) {
      stalled->SetFault(sim::Fault::kNone, 0);
      bridge.Mark();
      ASSERT_TRUE(bridge.WaitForLog("stalled: connected to")) << bridge.Log();
    }
    const double answering = RateOver(others, kWindow);
    stalled->SetFault(sim::Fault::kPartial, 0);
    bridge.Mark();
    ASSERT_TRUE(bridge.WaitForLog("stalled: lost")) << bridge.Log();
    const double whileStalled = RateOver(others, kWindow);
    rates += std::to_string(answering) + " / " + std::to_string(whileStalled) + "; ";
    unharmed = whileStalled >= answering * 0.95;
  }
  EXPECT_TRUE(unharmed) << "exchanges a second, answering / stalled: " << rates;
  EXPECT_EQ(bridge.End(), 0);
}

}  // namespace
}  // namespace testsupport
