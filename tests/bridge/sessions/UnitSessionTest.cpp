// The bridge's session with one unit, in-process against the simulated
// unit: what crosses to the bridge's thread, and that Stop keeps its bound
// whatever the unit does and whatever the interval.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "RecordingUnit.h"
#include "UnitFrames.h"
#include "sessions/UnitSession.h"

namespace bridge {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLongWaitMs = 15000;  // a bound, not an expectation
// Stop's grace is 100 ms; the bound leaves a busy machine room, yet fails a
// grace ten times as long.
constexpr int kPromptMs = 500;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename Done>
bool PumpUntil(Done done, int timeoutMs = kLongWaitMs) {
  const auto start = Clock::now();
  while (!done()) {
    if (MsSince(start) > timeoutMs) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

class UnitSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimOptions options;
    options.port = 0;
    std::string error;
    unit_ = testsupport::StartRecordingUnit(options, error);
    ASSERT_TRUE(unit_) << error;
    session_.OnConnect.Assign([this](UnitSession*, bool up) { connected_ = up; });
    session_.OnStatus.Assign([this](UnitSession*) { seen_.push_back("status"); });
    session_.OnCommandReply.Assign(
        [this](UnitSession*, std::uint32_t token, const kdt::ReplyBytes&) {
          seen_.push_back("reply " + std::to_string(token));
        });
    session_.OnDisconnect.Assign([this](UnitSession*, std::int32_t) { ended_ = true; });
  }

  bool Connect(std::uint32_t intervalMs) {
    session_.Start("127.0.0.1", unit_->Port(), intervalMs);
    return PumpUntil([this] { return connected_ && !seen_.empty(); });
  }

  std::unique_ptr<sim::SimUnit> unit_;
  UnitSession session_;
  bool connected_ = false;
  bool ended_ = false;
  std::vector<std::string> seen_;
};

// A quiet unit is polled all along, and nothing of it crosses; a change
// crosses once, and a command's reply after the status it brought.
TEST_F(UnitSessionTest, OnlyNewsCrossesToTheBridgesThread) {
  ASSERT_TRUE(Connect(1));
  const std::size_t polled = unit_->Frames().size();
  PumpFor(300);
  EXPECT_GT(unit_->Frames().size(), polled + 20);
  EXPECT_EQ(seen_, (std::vector<std::string>{"status"}));

  unit_->SetInput(2, 2);
  ASSERT_TRUE(PumpUntil([this] { return seen_.size() == 2; }));
  PumpFor(100);
  EXPECT_EQ(seen_.size(), 2u);

  ASSERT_TRUE(session_.QueueCommand(kdt::SetInputFrame(2, 3), 7));  // RELAY A to INPUT 2
  ASSERT_TRUE(PumpUntil([this] { return seen_.size() == 4; }));
  EXPECT_EQ(seen_[2], "status");
  EXPECT_EQ(seen_[3], "reply 7");
  EXPECT_EQ(kdt::InputOf(unit_->Status().state[2]), 2);
}

struct StopCase {
  const char* unit;
  std::uint32_t intervalMs;
  sim::Fault fault;
  bool goodbyeAnswered;  // the unit reads the goodbye and answers it
};

// Whether the unit answers at once, falls silent in the middle of an
// exchange or stops half-way through a reply, and whether the pause is
// 1 ms or a minute, Stop returns within its bound, and a unit that still
// reads has the goodbye.
TEST(UnitSessionStop, EndsWithinItsBoundWhateverTheUnitAndTheInterval) {
  const StopCase cases[] = {
      {"answering", 1, sim::Fault::kNone, true},
      {"answering", 10, sim::Fault::kNone, true},
      {"answering", 60000, sim::Fault::kNone, true},
      {"silent", 10, sim::Fault::kSilent, false},
      {"stalled inside a reply", 10, sim::Fault::kPartial, false},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + ", INTERVAL=" + std::to_string(c.intervalMs));
    sim::SimOptions options;
    options.port = 0;
    std::string error;
    auto unit = testsupport::StartRecordingUnit(options, error);
    ASSERT_TRUE(unit) << error;
    UnitSession session;
    bool connected = false;
    session.OnConnect.Assign([&](UnitSession*, bool up) { connected = up; });
    session.Start("127.0.0.1", unit->Port(), c.intervalMs);
    ASSERT_TRUE(PumpUntil([&] { return connected; }));
    unit->SetFault(c.fault, 0);
    if (c.fault != sim::Fault::kNone) {
      const std::size_t before = unit->Frames().size();
      ASSERT_TRUE(unit->WaitForFrames(before + 1, kLongWaitMs));  // an exchange the unit keeps
    }
    const auto start = Clock::now();
    session.Stop();
    EXPECT_LE(MsSince(start), kPromptMs);
    EXPECT_FALSE(session.IsRunning());
    if (c.goodbyeAnswered) {
      EXPECT_EQ(unit->Frames().back().bytes, kdt::GoodbyeFrame());
    }
  }
}

}  // namespace
}  // namespace bridge
