#include "UnitThread.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <atomic>
#include <cstring>
#include <mutex>

#include "LoopbackPeer.h"
#include "RecordingUnit.h"
#include "SimUnit.h"
#include "UnitFixture.h"
#include "UnitThreadEvents.h"

using namespace testsupport;
using kdt::TQmObject;

namespace {

using Clock = std::chrono::steady_clock;
using Events = std::vector<std::string>;

constexpr int kLongWaitMs = 15000;  // a bound, not an expectation
// Stop returns within its grace of 100 ms (the benchmark measures it). The
// bound leaves a busy machine room, yet fails a grace ten times as long.
constexpr int kPromptMs = 500;

// Runs the main thread's event loop until `done` holds or the time is up.
template <typename Pred>
bool PumpUntil(Pred done, int timeoutMs = kLongWaitMs) {
  auto start = Clock::now();
  while (!done()) {
    if (ElapsedMs(start) > timeoutMs) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

bool IsPoll(const sim::ReceivedFrame& f) {
  return f.bytes == kdt::PollFrame();
}

// A unit whose relay 1 is renamed "1", "2", ... on each of its first
// `changes` replies and keeps its last name after that: a status that
// changes as fast as the exchanges go.
class ChangingUnit {
 public:
  explicit ChangingUnit(int changes)
      : peer_([this, changes](ScriptedPeer::Link& link) {
          for (int reply = 1;; ++reply) {
            std::vector<std::uint8_t> length = link.Read(1);
            if (length.empty() || link.Read(length[0]).size() != length[0]) return;
            const kdt::ReplyBytes bytes = Kdt212Reply(std::to_string(std::min(reply, changes)));
            link.Send(bytes.data(), bytes.size());
            replies_ = reply;
          }
        }) {}
  int Port() const { return peer_.Port(); }
  int Replies() const { return replies_; }

 private:
  std::atomic<int> replies_{0};
  ScriptedPeer peer_;  // last: its script uses the counter
};

class SessionTest : public UnitFixture {
 protected:
  // Records every notification except the rate, in the order delivered.
  void Watch(TQmObject& session) {
    session.OnConnect.Assign([this](TQmObject*, bool connected) {
      events_.push_back(connected ? "connect 1" : "connect 0");
    });
    session.OnDisconnect.Assign([this](TQmObject*, std::int32_t code) {
      events_.push_back("ended " + std::to_string(code));
    });
    session.OnStatus.Assign([this](TQmObject*) { events_.push_back("status"); });
  }

  bool Start(TQmObject& session, int port, std::uint32_t interval = 1) {
    return session.Start(kLoopback, port, interval);
  }

  // Watches the session, starts it on the port (the unit's by default) and
  // waits for its first status.
  bool ConnectedSession(TQmObject& session, int port = 0) {
    Watch(session);
    Start(session, port != 0 ? port : unit_->Port());
    return PumpUntil([&] { return Saw("status"); });
  }

  // Once the unit has seen two more polls, every command queued before has
  // gone out (commands replace polls) and every notification posted before
  // has been handled (the worker posts before it sends again).
  bool AfterTwoMorePolls() {
    auto polls = [this] {
      const auto frames = unit_->Frames();
      return std::count_if(frames.begin(), frames.end(), IsPoll);
    };
    const auto target = polls() + 2;
    const bool seen = PumpUntil([&] { return polls() >= target; });
    QCoreApplication::sendPostedEvents();
    return seen;
  }

  bool Saw(const std::string& event) const {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }
  bool Ended() const {
    return std::any_of(events_.begin(), events_.end(),
                       [](const std::string& e) { return e.starts_with("ended"); });
  }
  long Count(const std::string& event) const {
    return std::count(events_.begin(), events_.end(), event);
  }

  Events events_;
};

TEST(Rate, RoundsHalvesToEven) {
  EXPECT_EQ(kdt::RateFromCount(2100, 2000), 1050);
  EXPECT_EQ(kdt::RateFromCount(1, 2000), 0);
  EXPECT_EQ(kdt::RateFromCount(3, 2000), 2);
  EXPECT_EQ(kdt::RateFromCount(5, 2000), 2);
  EXPECT_EQ(kdt::RateFromCount(7, 503), 14);
}

// --- One test per row of the notification table ---------------------------

TEST_F(SessionTest, RefusedConnectionGivesOnlyAFailedConnectResult) {
  const int port = FreeLoopbackPort();  // nothing listens there
  TQmObject session;
  Watch(session);
  EXPECT_FALSE(Start(session, port));  // asynchronous: the outcome comes later
  ASSERT_TRUE(PumpUntil([&] { return !events_.empty() && !session.IsRunning(); }));
  session.Stop();  // the worker has ended: whatever it posted is queued
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(events_, Events{"connect 0"});
}

TEST_F(SessionTest, ConnectAttemptThatTimesOutGivesAFailedConnectResult) {
  FullListener listener;
  TQmObject session;
  Watch(session);
  auto start = Clock::now();
  Start(session, listener.Port());
  ASSERT_TRUE(PumpUntil([&] { return !events_.empty(); }));
  EXPECT_GE(ElapsedMs(start), kdt::kConnectTimeoutMs);
  EXPECT_EQ(events_, Events{"connect 0"});
  EXPECT_FALSE(session.IsRunning());
}

TEST_F(SessionTest, SuccessfulConnectionReportsConnectThenStatusThenEndsOnStop) {
  StartUnit();
  TQmObject session;
  ASSERT_TRUE(ConnectedSession(session));
  EXPECT_TRUE(session.IsConnected());
  EXPECT_EQ(session.Model(), 212);
  EXPECT_EQ(session.RelayName(1), "Main feed");
  EXPECT_EQ(session.HeaderByte(), 0x01);
  session.Stop();
  EXPECT_FALSE(session.IsRunning());
  EXPECT_FALSE(session.IsConnected());
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(events_, (Events{"connect 1", "status", "ended 0"}));
  ASSERT_TRUE(unit_->WaitForFrames(2, 1000));
  auto frames = unit_->Frames();
  EXPECT_TRUE(IsPoll(frames.front()));
  EXPECT_EQ(frames.back().bytes, kdt::GoodbyeFrame());
}

TEST_F(SessionTest, UnitThatNeverAnswersEndsWith1002AndNoConnectResult) {
  sim::SimOptions options;
  options.fault = sim::Fault::kSilent;
  StartUnit(options);
  TQmObject session;
  Watch(session);
  auto start = Clock::now();
  Start(session, unit_->Port());
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  // The read times out; the goodbye's reply is then awaited only briefly, so
  // that Autoconnect can come back soon.
  EXPECT_GE(ElapsedMs(start), std::int64_t(kdt::kTransferTimeoutMs));
  EXPECT_LT(ElapsedMs(start), std::int64_t(kdt::kTransferTimeoutMs) + 2000);
  EXPECT_EQ(events_, Events{"ended 1002"});
  ASSERT_TRUE(unit_->WaitForFrames(2, 1000));
  auto frames = unit_->Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(IsPoll(frames[0]));
  EXPECT_EQ(frames[1].bytes, kdt::GoodbyeFrame());
}

struct MidSessionFault {
  sim::Fault fault;
  const char* name;
};

class SessionFaults : public SessionTest, public ::testing::WithParamInterface<MidSessionFault> {};

TEST_P(SessionFaults, FaultMidSessionEndsTheSession) {
  sim::SimOptions options;
  options.fault = GetParam().fault;
  options.faultAfter = 5;
  StartUnit(options);
  TQmObject session;
  Watch(session);
  Start(session, unit_->Port());
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_[0], "connect 1");
  EXPECT_EQ(events_[1], "status");
  // A unit that closes may show while sending or while reading.
  const std::string last = events_.back();
  if (GetParam().fault == sim::Fault::kClose) {
    EXPECT_TRUE(last == "ended 1002" || last == "ended 1001") << last;
  } else {
    EXPECT_EQ(last, "ended 1002");
  }
  EXPECT_FALSE(session.IsRunning());
}

INSTANTIATE_TEST_SUITE_P(Modes, SessionFaults,
                         ::testing::Values(MidSessionFault{sim::Fault::kClose, "close"},
                                           MidSessionFault{sim::Fault::kBadChecksum, "checksum"},
                                           MidSessionFault{sim::Fault::kBadLength, "length"},
                                           MidSessionFault{sim::Fault::kPartial, "partial"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SessionTest, FirstExchangeFailingGivesEndedWithoutConnect) {
  sim::SimOptions options;
  options.fault = sim::Fault::kBadChecksum;
  StartUnit(options);
  TQmObject session;
  Watch(session);
  Start(session, unit_->Port());
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(events_, Events{"ended 1002"});
}

// --- Commands ---------------------------------------------------------------

TEST_F(SessionTest, FirstExchangeIsAPollEvenWithACommandWaiting) {
  sim::SimOptions options;
  options.delayMs = 300;  // keeps the first exchange open while we queue
  StartUnit(options);
  TQmObject session;
  Watch(session);
  Start(session, unit_->Port());
  ASSERT_TRUE(PumpUntil([&] { return session.IsConnected(); }));
  session.SendSetInput(2, 3);
  ASSERT_TRUE(unit_->WaitForFrames(2, kLongWaitMs));
  unit_->SetDelay(0);
  session.Stop();
  auto frames = unit_->Frames();
  EXPECT_TRUE(IsPoll(frames[0]));
  EXPECT_EQ(frames[1].bytes, kdt::SetInputFrame(2, 3));
}

TEST_F(SessionTest, CommandsQueuedAtOnceGoOutInConsecutiveCyclesInOrder) {
  StartUnit();
  TQmObject session;
  ASSERT_TRUE(ConnectedSession(session));
  session.SendSetInput(2, 1);
  session.SendSetName("Studio 2", 2);
  session.SendSetInput(2, 3);
  ASSERT_TRUE(PumpUntil(
      [&] { return session.RelayName(2) == "Studio 2" && (session.RelayState(3) & 3) == 2; }));
  session.Stop();
  auto frames = unit_->Frames();
  auto first = std::find_if(frames.begin(), frames.end(), [](auto& f) { return !IsPoll(f); });
  ASSERT_LE(first + 3, frames.end());
  EXPECT_EQ(first[0].bytes, kdt::SetInputFrame(2, 1));
  EXPECT_EQ(first[1].bytes, kdt::SetNameFrame(2, "Studio 2"));
  EXPECT_EQ(first[2].bytes, kdt::SetInputFrame(2, 3));
  EXPECT_EQ(session.RelayState(1) & 3, 2);
}

TEST_F(SessionTest, CommandsWhileNotConnectedAreDropped) {
  FullListener listener;
  TQmObject session;
  session.SendSetInput(2, 1);  // idle
  Start(session, listener.Port());
  session.SendSetName("Lost", 1);  // connecting
  EXPECT_FALSE(session.IsConnected());
  session.Stop();

  StartUnit();
  ASSERT_TRUE(ConnectedSession(session));
  ASSERT_TRUE(AfterTwoMorePolls());
  session.Stop();
  for (const auto& frame : unit_->Frames()) {
    EXPECT_TRUE(IsPoll(frame) || frame.bytes == kdt::GoodbyeFrame());
  }
}

// A command given while the connection fails must not surface on the next one.
TEST_F(SessionTest, CommandQueuedWhileAConnectionEndsIsNeverSentLater) {
  StartUnit();
  TQmObject session;
  ASSERT_TRUE(ConnectedSession(session));
  // A frame that comes after the delay is set is held for it; closing in
  // place of its reply is set once it came, and well within the delay, so
  // that no frame the unit took before can be the one that closes.
  unit_->SetDelay(1500);
  const std::size_t before = unit_->Frames().size();
  ASSERT_TRUE(unit_->WaitForFrames(before + 1, kLongWaitMs));  // the worker now waits for a reply
  unit_->SetFault(sim::Fault::kClose, 0);
  ASSERT_TRUE(session.IsConnected());
  session.SendSetInput(2, 2);
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));

  unit_->SetDelay(0);
  unit_->SetFault(sim::Fault::kNone, 0);
  events_.clear();
  Start(session, unit_->Port());
  ASSERT_TRUE(PumpUntil([&] { return Saw("status"); }));
  ASSERT_TRUE(AfterTwoMorePolls());
  session.Stop();
  for (const auto& frame : unit_->Frames()) EXPECT_NE(frame.bytes, kdt::SetInputFrame(2, 2));
}

// A command queued with a token comes back with the unit's own reply to it,
// after the status that reply brought (or a newer one, when the window
// thread is slower than the unit), and in the order queued; a command
// that cannot be queued, or that the connection's end leaves in the queue,
// gets no reply.
TEST_F(SessionTest, QueuedCommandsComeBackWithTheirOwnReplies) {
  StartUnit();
  TQmObject session;
  EXPECT_FALSE(session.QueueCommand(kdt::SetInputFrame(2, 1), 7));  // idle
  ASSERT_TRUE(ConnectedSession(session));
  std::vector<std::pair<std::uint32_t, std::uint8_t>> replies;  // token, relay 1's input
  std::uint8_t statusAtLastReply = 0;
  session.OnCommandReply.Assign([&](TQmObject* s, std::uint32_t token, const kdt::ReplyBytes& r) {
    replies.emplace_back(token, kdt::DecodeReply(r).state[0]);
    events_.push_back("reply " + std::to_string(token));
    statusAtLastReply = s->RelayState(1);
  });
  EXPECT_TRUE(session.QueueCommand(kdt::SetInputFrame(2, 1), 11));
  EXPECT_TRUE(session.QueueCommand(kdt::SetInputFrame(1, 1), 12));
  ASSERT_TRUE(PumpUntil([&] { return replies.size() == 2; }));
  // Each reply is the unit's answer to its own command.
  EXPECT_EQ(replies, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{11, 2}, {12, 1}}));
  const auto reply11 = std::find(events_.begin(), events_.end(), "reply 11");
  ASSERT_NE(reply11, events_.begin());
  EXPECT_EQ(reply11[-1], "status");               // the status it brought came first
  EXPECT_EQ(kdt::InputOf(statusAtLastReply), 1);  // nothing newer than the last reply's

  unit_->SetDelay(100);  // the queue waits behind a slow unit
  for (std::uint32_t token = 20; token < 25; ++token) {
    session.QueueCommand(kdt::SetInputFrame(2, 2), token);
  }
  session.Stop();
  replies.clear();
  QCoreApplication::sendPostedEvents();
  EXPECT_LE(replies.size(), 1u);  // only the one on its way when Stop came
}

// Why a connection attempt failed or a connection was lost, for logs.
TEST_F(SessionTest, TheReasonOfAFailureIsKept) {
  TQmObject session;
  Watch(session);
  Start(session, FreeLoopbackPort());
  ASSERT_TRUE(PumpUntil([&] { return Saw("connect 0"); }));
  EXPECT_EQ(session.LastError(), ECONNREFUSED);

  sim::SimOptions options;
  options.fault = sim::Fault::kClose;
  options.faultAfter = 2;
  StartUnit(options);
  events_.clear();
  Start(session, unit_->Port());
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(session.LastError(), tcp::kConnReset);

  unit_->SetFault(sim::Fault::kNone, 0);
  events_.clear();
  Start(session, unit_->Port());
  ASSERT_TRUE(PumpUntil([&] { return Saw("status"); }));
  session.Stop();
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(session.LastError(), 0);  // ended on request
}

// Commands still queued when the operator stops are not wanted any more: only
// the one already on its way reaches the unit before the goodbye.
TEST_F(SessionTest, CommandsQueuedAtStopAreNotSent) {
  sim::SimOptions options;
  options.delayMs = 50;  // a slow unit: the commands wait in the queue
  StartUnit(options);
  TQmObject session;
  ASSERT_TRUE(ConnectedSession(session));
  for (std::uint8_t relay = 1; relay <= 3; ++relay) session.SendSetInput(2, relay);
  ASSERT_TRUE(PumpUntil([&] {
    const auto frames = unit_->Frames();
    return std::any_of(frames.begin(), frames.end(),
                       [](const auto& f) { return f.bytes == kdt::SetInputFrame(2, 1); });
  }));
  session.Stop();
  ASSERT_TRUE(PumpUntil([&] { return unit_->Frames().back().bytes == kdt::GoodbyeFrame(); }));
  const auto frames = unit_->Frames();
  const auto setInputs = std::count_if(frames.begin(), frames.end(), [](const auto& f) {
    return f.bytes.size() > 1 && f.bytes[1] == kdt::kCmdSetInput;
  });
  EXPECT_EQ(setInputs, 1);
}

// --- Change detection and rate ----------------------------------------------

TEST_F(SessionTest, StatusOnlyWhenBytesTwoToEightyOneChange) {
  StartUnit();  // its replies differ in byte 1 every time
  TQmObject session;
  Watch(session);
  int rates = 0;
  session.OnRate.Assign([&](TQmObject*, std::int32_t rate) {
    ++rates;
    EXPECT_GT(rate, 0);
  });
  Start(session, unit_->Port(), 0);
  ASSERT_TRUE(PumpUntil([&] { return rates >= 2; }));
  EXPECT_EQ(Count("status"), 1);
  unit_->SetInput(2, 2);
  ASSERT_TRUE(PumpUntil([&] { return Count("status") == 2; }));
  EXPECT_EQ(session.RelayState(2) & 3, 2);
  ASSERT_TRUE(AfterTwoMorePolls());
  EXPECT_EQ(Count("status"), 2);
}

// Each rate report measures its own period: when the unit slows down from
// about 90 exchanges a second to at most 4, the reports follow it within a
// few periods, where a count of every exchange since the start (or a mean
// over all periods) would stay far above. A busy machine only makes the
// slow reports slower, so the bound holds under any load.
TEST_F(SessionTest, RateReportsMeasureEachPeriod) {
  sim::SimOptions options;
  options.delayMs = 10;
  StartUnit(options);
  TQmObject session;
  std::vector<std::int32_t> rates;
  session.OnRate.Assign([&](TQmObject*, std::int32_t rate) { rates.push_back(rate); });
  Start(session, unit_->Port());
  ASSERT_TRUE(PumpUntil([&] { return rates.size() >= 3; }));
  const std::int32_t fast = *std::max_element(rates.begin(), rates.end());
  unit_->SetDelay(250);
  const std::size_t slowedAt = rates.size();
  ASSERT_TRUE(PumpUntil([&] { return rates.size() >= slowedAt + 3; }, 20000));
  session.Stop();
  EXPECT_GT(fast, 8) << "the fast unit was not fast: nothing to tell apart";
  EXPECT_LE(rates.back(), 4) << "a report counted more than its own period";
}

TEST_F(SessionTest, SnapshotIsWrittenEvenWithoutHandlers) {
  StartUnit();
  unit_->SetName(1, "");
  unit_->SetState(3, 0x42);
  TQmObject session;
  Start(session, unit_->Port());
  ASSERT_TRUE(PumpUntil([&] { return session.RelayState(3) == 0x42; }));
  EXPECT_EQ(session.RelayName(1), "");
  EXPECT_EQ(session.RelayName(2), "Backup feed");
  session.Stop();
}

// --- Start and Stop ---------------------------------------------------------

TEST_F(SessionTest, StartWhileRunningIsRefusedAndKeepsTheConnection) {
  StartUnit();
  TQmObject session;
  ASSERT_TRUE(ConnectedSession(session));
  EXPECT_FALSE(session.Start("127.0.0.2", 1, 1));
  ASSERT_TRUE(AfterTwoMorePolls());
  EXPECT_TRUE(session.IsConnected());
  EXPECT_EQ(unit_->ConnectionsAccepted(), 1);
  session.Stop();
}

// A pending attempt is given up when Stop's grace is over.
TEST_F(SessionTest, StopDuringConnectAttemptThatFailsEndsWithConnectResultZero) {
  FullListener listener;
  TQmObject session;
  Watch(session);
  Start(session, listener.Port());
  auto start = Clock::now();
  session.Stop();
  EXPECT_LT(ElapsedMs(start), kPromptMs);
  EXPECT_FALSE(session.IsRunning());
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(events_, Events{"connect 0"});
}

TEST_F(SessionTest, StopDuringConnectAttemptThatSucceedsRunsOneExchange) {
  StartUnit();
  TQmObject session;
  Watch(session);
  Start(session, unit_->Port());
  session.Stop();
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(events_, (Events{"connect 1", "status", "ended 0"}));
  auto frames = unit_->Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(IsPoll(frames[0]));
  EXPECT_EQ(frames[1].bytes, kdt::GoodbyeFrame());
}

// A long interval only spaces the polls out: a command queued meanwhile goes
// at once, and Stop does not wait for the interval to pass.
TEST_F(SessionTest, ALongIntervalHoldsUpNeitherACommandNorStop) {
  constexpr std::uint32_t kMinuteMs = 60000;
  StartUnit();
  TQmObject session;
  Watch(session);
  Start(session, unit_->Port(), kMinuteMs);
  ASSERT_TRUE(PumpUntil([&] { return Saw("status"); }));  // the first exchange goes at once
  auto start = Clock::now();
  session.SendSetInput(2, 1);
  ASSERT_TRUE(unit_->WaitForFrames(2, kLongWaitMs));
  EXPECT_LT(ElapsedMs(start), kLongWaitMs);
  EXPECT_TRUE(IsPoll(unit_->Frames()[0]));
  EXPECT_EQ(unit_->Frames()[1].bytes, kdt::SetInputFrame(2, 1));
  start = Clock::now();
  session.Stop();
  EXPECT_LT(ElapsedMs(start), kPromptMs);
  ASSERT_TRUE(unit_->WaitForFrames(3, kLongWaitMs));
  EXPECT_EQ(unit_->Frames()[2].bytes, kdt::GoodbyeFrame());
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(events_.back(), "ended 0");
}

TEST_F(SessionTest, StopOnAnIdleSessionReturnsAtOnceAndPostsNothing) {
  TQmObject session;
  Watch(session);
  session.Stop();
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(events_.empty());
}

// A unit that has gone silent, or stalled inside a reply, is exactly when the
// operator disconnects: Stop gives the exchange in flight up, still sends the
// goodbye, and ends the session as requested.
class StopWhileWaiting : public SessionTest,
                         public ::testing::WithParamInterface<MidSessionFault> {};

TEST_P(StopWhileWaiting, ReturnsPromptlyAndEndsAsRequested) {
  StartUnit();
  TQmObject session;
  ASSERT_TRUE(ConnectedSession(session));
  unit_->SetFault(GetParam().fault, 0);
  unit_->ClearFrames();
  // The worker now waits for a reply: to the next poll, or to the one that
  // the unit had already read when the fault came (then no poll follows,
  // and the wait must end long before the reply's time-out).
  unit_->WaitForFrames(1, 200);
  auto start = Clock::now();
  session.Stop();
  EXPECT_LT(ElapsedMs(start), kPromptMs);
  EXPECT_FALSE(session.IsRunning());
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(events_.back(), "ended 0");
  EXPECT_TRUE(PumpUntil([&] {
    const std::vector<sim::ReceivedFrame> frames = unit_->Frames();
    return !frames.empty() && frames.back().bytes == kdt::GoodbyeFrame();
  }));
}

INSTANTIATE_TEST_SUITE_P(Units, StopWhileWaiting,
                         ::testing::Values(MidSessionFault{sim::Fault::kSilent, "silent"},
                                           MidSessionFault{sim::Fault::kPartial, "stalled"}),
                         [](const auto& param) { return std::string(param.param.name); });

// A responsive unit gets its goodbye and has its reply read before the
// connection closes: closed with the reply unread, the connection would end
// with a reset instead of an orderly close.
TEST_F(SessionTest, ResponsiveUnitHasTheGoodbyesReplyRead) {
  bool goodbyeAnswered = false;
  ssize_t afterGoodbye = -1;
  int errorAfterGoodbye = 0;
  {
    ScriptedPeer peer([&](ScriptedPeer::Link& link) {
      const kdt::ReplyBytes reply = Kdt212Reply("Studio");
      for (;;) {
        std::vector<std::uint8_t> length = link.Read(1);
        if (length.empty()) return;
        std::vector<std::uint8_t> rest = link.Read(length[0]);
        link.Send(reply.data(), reply.size());
        if (!rest.empty() && rest[0] == kdt::kCmdGoodbye) break;
      }
      goodbyeAnswered = true;
      std::uint8_t byte;
      afterGoodbye = recv(link.socket(), &byte, 1, 0);
      errorAfterGoodbye = errno;
    });
    TQmObject session;
    ASSERT_TRUE(ConnectedSession(session, peer.Port()));
    session.Stop();
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
    EXPECT_EQ(events_.back(), "ended 0");
  }  // the peer's script has run to its end
  EXPECT_TRUE(goodbyeAnswered);
  EXPECT_EQ(afterGoodbye, 0) << std::strerror(errorAfterGoodbye);
}

// The handler stops the session while the worker waits for a reply that
// will not come: Stop returns when the worker ends, and nothing deadlocks.
TEST_F(SessionTest, StopFromInsideAnEventHandlerWhileTheWorkerWaitsDoesNotDeadlock) {
  StartUnit();
  TQmObject session;
  Watch(session);
  bool stopped = false;
  session.OnStatus.Assign([&](TQmObject* sender) {
    events_.push_back("status");
    unit_->SetFault(sim::Fault::kSilent, 0);
    unit_->ClearFrames();
    ASSERT_TRUE(unit_->WaitForFrames(1, kLongWaitMs));  // the worker is now reading
    sender->Stop();
    stopped = !sender->IsRunning();
  });
  Start(session, unit_->Port());
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_TRUE(stopped);
  EXPECT_EQ(events_, (Events{"connect 1", "status", "ended 0"}));
}

TEST_F(SessionTest, SessionCanBeStartedAgainAfterItEnded) {
  StartUnit();
  TQmObject session;
  Watch(session);
  for (int round = 0; round < 3; ++round) {
    events_.clear();
    Start(session, unit_->Port());
    ASSERT_TRUE(PumpUntil([&] { return Saw("status"); }));
    session.Stop();
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  }
  EXPECT_EQ(unit_->ConnectionsAccepted(), 3);
}

TEST_F(SessionTest, SynchronousStartWaitsForTheFirstExchange) {
  StartUnit();
  TQmObject session;
  Watch(session);
  session.Synchronous = true;
  EXPECT_TRUE(Start(session, unit_->Port()));
  EXPECT_TRUE(session.IsConnected());
  session.Stop();
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
  EXPECT_EQ(events_, (Events{"connect 1", "status", "ended 0"}));
}

TEST_F(SessionTest, SynchronousStartThatCannotConnectPostsNothing) {
  const int port = FreeLoopbackPort();  // nothing listens there
  TQmObject session;
  Watch(session);
  session.Synchronous = true;
  EXPECT_FALSE(Start(session, port));
  EXPECT_FALSE(session.IsRunning());
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(events_.empty());
}

// A window thread held up while the unit changes on every reply finds one
// status waiting, not one per change, and it is the newest.
TEST_F(SessionTest, HeldUpWindowThreadFindsOnlyTheNewestStatus) {
  constexpr int kChanges = 2000;
  ChangingUnit unit(kChanges);
  TQmObject session;
  ASSERT_TRUE(ConnectedSession(session, unit.Port()));
  // Held up: no events are handled until the unit has made every change and
  // the worker has taken the last one (it sends again only after that).
  auto start = Clock::now();
  while (unit.Replies() <= kChanges && ElapsedMs(start) < kLongWaitMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(unit.Replies(), kChanges);
  events_.clear();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(Count("status"), 1);
  EXPECT_EQ(session.RelayName(1), std::to_string(kChanges));
  session.Stop();
}

// When Stop returns, the worker's last notification has been posted, also
// when the worker had already ended by itself.
TEST_F(SessionTest, StopAfterTheWorkerEndedByItselfFindsItsLastNotificationPosted) {
  sim::SimOptions options;
  options.fault = sim::Fault::kClose;
  options.faultAfter = 1;
  StartUnit(options);
  TQmObject session;
  Watch(session);
  for (int round = 0; round < 200; ++round) {
    events_.clear();
    Start(session, unit_->Port());
    while (session.IsRunning()) std::this_thread::yield();
    session.Stop();
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(Ended()) << "round " << round;
  }
}

// Synchronous is taken at Start: set while the worker runs, it changes
// nothing for that connection, whose failed attempt is still reported.
TEST_F(SessionTest, SynchronousIsTakenAtStart) {
  FullListener listener;
  TQmObject session;
  Watch(session);
  Start(session, listener.Port());
  session.Synchronous = true;
  session.Stop();  // gives the pending attempt up
  ASSERT_TRUE(PumpUntil([&] { return !events_.empty(); }));
  EXPECT_EQ(events_, Events{"connect 0"});
}

// A worker that goes on posting after the module has shut down must find its
// notifications refused, never the freed window (AddressSanitizer's tree).
TEST_F(SessionTest, NotificationsAfterShutdownAreRefused) {
  ChangingUnit unit(1000000);
  TQmObject session;
  int calls = 0;
  session.OnStatus.Assign([&](TQmObject*) { ++calls; });
  session.OnRate.Assign([&](TQmObject*, std::int32_t) { ++calls; });
  session.Start(kLoopback, unit.Port(), 1);
  ASSERT_TRUE(PumpUntil([&] { return calls > 0; }));
  kdt::UnitThreadShutdown();
  const int before = unit.Replies();
  auto start = Clock::now();  // long enough for a rate and many statuses
  while (ElapsedMs(start) < 2 * std::int64_t(kdt::kRateReportMs) || unit.Replies() < before + 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  session.Stop();
  kdt::UnitThreadStartup();
  calls = 0;
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(calls, 0);
}

// A session may be made before the event delivery starts (as a window may
// create its session early): started once the delivery runs, it reports as
// any other. Started while nothing could deliver its events, it refuses,
// saying why, and nothing reaches the unit.
TEST_F(SessionTest, SessionMadeBeforeTheEventDeliveryStarts) {
  StartUnit();
  kdt::UnitThreadShutdown();
  TQmObject session;
  Watch(session);
  EXPECT_FALSE(Start(session, unit_->Port()));
  EXPECT_FALSE(session.IsRunning());
  EXPECT_NE(session.StartProblem().find("UnitThreadStartup"), std::string::npos);
  EXPECT_EQ(unit_->ConnectionsAccepted(), 0);
  kdt::UnitThreadStartup();
  Start(session, unit_->Port());
  EXPECT_EQ(session.StartProblem(), "");
  ASSERT_TRUE(PumpUntil([&] { return Saw("status"); }));
  EXPECT_EQ(events_.front(), "connect 1");
  session.Stop();
  ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
}

// --- Destruction --------------------------------------------------------------

TEST_F(SessionTest, DestroyingARunningSessionSaysGoodbyeAndLeavesNothingBehind) {
  StartUnit();
  const int threadsBefore = ThreadCount();
  {
    TQmObject session;
    Start(session, unit_->Port());
    ASSERT_TRUE(PumpUntil([&] { return session.IsConnected(); }));
    ASSERT_TRUE(unit_->WaitForFrames(3, kLongWaitMs));
  }
  EXPECT_TRUE(unit_->WaitForConnectionsOpen(0, kLongWaitMs));
  // The unit's thread for that connection ends too; the worker must be gone.
  EXPECT_TRUE(PumpUntil([&] { return ThreadCount() == threadsBefore; }));
  EXPECT_EQ(unit_->Frames().back().bytes, kdt::GoodbyeFrame());
}

// The notifications of a destroyed session are still queued when it goes;
// delivering them must neither touch it nor leak their reply blocks.
TEST_F(SessionTest, NotificationsForADestroyedSessionAreDroppedSafely) {
  StartUnit();
  int calls = 0;
  {
    auto session = std::make_unique<TQmObject>();
    session->OnConnect.Assign([&](TQmObject*, bool) { ++calls; });
    session->OnStatus.Assign([&](TQmObject*) { ++calls; });
    session->OnDisconnect.Assign([&](TQmObject*, std::int32_t) { ++calls; });
    session->Start(kLoopback, unit_->Port(), 1);
    unit_->WaitForFrames(5, kLongWaitMs);
  }  // the worker has ended: whatever it posted is queued
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(calls, 0);
}

TEST(ThreadWindow, OtherEventsGetTheDefaultHandling) {
  ASSERT_NE(kdt::ThreadWindow, nullptr);
  EXPECT_EQ(kdt::ThreadWindow->objectName(), "QmThreadWindow");
  // Plain events next to the notification range go to QObject's own handling;
  // read as notifications they would be read past their end (ASan's tree).
  for (int message : {kdt::kMsgCommand, kdt::kMsgCommandReply + 1}) {
    QEvent other(kdt::EventTypeOf(message));
    EXPECT_TRUE(QCoreApplication::sendEvent(kdt::ThreadWindow, &other));
  }
  QEvent rename(QEvent::DynamicPropertyChange);
  EXPECT_FALSE(QCoreApplication::sendEvent(kdt::ThreadWindow, &rename));
  kdt::SessionEvent stray(kdt::kMsgStatus, 0xFFFFFFFF, 0,
                          std::make_shared<kdt::StatusMailbox>());  // no such session
  EXPECT_TRUE(QCoreApplication::sendEvent(kdt::ThreadWindow, &stray));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  kdt::UnitThreadStartup();
  int result = RUN_ALL_TESTS();
  kdt::UnitThreadShutdown();
  return result;
}
