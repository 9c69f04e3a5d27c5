// The bridge's session with one unit: the console's session as a unit sees
// it (the same frames in the same order at the same pace: a poll, or a
// command in its place, each after the pause of the unit's interval; the
// same time-outs, goodbye and reasons), but served by a SessionLoop with
// many others rather than by a thread of its own. Only news crosses to the
// bridge's thread: the connection's outcome, a reply that differs from the
// one before, a command's own reply, the end. A reply equal to the one
// before costs a compare.
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "EventHandler.h"
#include "TcpSockets.h"
#include "UnitFrames.h"
#include "UnitThread.h"
#include "sessions/SessionLoop.h"

namespace bridge {

class UnitSession final : private LoopTask {
 public:
  UnitSession();
  ~UnitSession() override;  // Stop
  UnitSession(const UnitSession&) = delete;
  UnitSession& operator=(const UnitSession&) = delete;

  // Begins a connection; its outcome follows as OnConnect, or as
  // OnDisconnect when the first exchange fails. False while running.
  bool Start(const std::string& host, int port, std::uint32_t intervalMs);
  // Ends the connection with the goodbye, its reply awaited for at most
  // about kdt::kStopGraceMs whatever the unit does; when it returns, the
  // session's last notification has been posted.
  void Stop();
  bool IsRunning() const { return running_; }

  // Goes in place of the next poll; its reply comes back with `token`
  // through OnCommandReply, after the status it may have changed. False,
  // and nothing queued, unless connected.
  bool QueueCommand(const kdt::Frame& frame, std::uint32_t token);

  // The newest reply that differed from the one before.
  const kdt::ReplyBytes& LastReply() const { return lastReply_; }
  // The socket layer's reason for the last failure (tcp::SockErrorText); 0
  // for a reply that was not valid, and for an end on request.
  int LastError() const { return lastError_; }

  // On the thread that made the session.
  kdt::EventHandler<UnitSession*, bool> OnConnect;
  kdt::EventHandler<UnitSession*, std::int32_t> OnDisconnect;
  kdt::EventHandler<UnitSession*> OnStatus;
  kdt::EventHandler<UnitSession*, std::uint32_t, const kdt::ReplyBytes&> OnCommandReply;

 private:
  enum class Step {
    kIdle,
    kConnecting,
    kPausing,
    kSending,
    kReceiving,
    kGoodbyeSending,
    kGoodbyeReceiving
  };

  // The loop's side.
  void Begin(LoopClock::time_point now) override;
  void Ready(std::uint32_t events, LoopClock::time_point now) override;
  void Tick(LoopClock::time_point now) override;
  LoopClock::time_point Deadline() const override;
  bool Finished() const override { return step_ == Step::kIdle; }
  void Released() override;

  void Connected(LoopClock::time_point now);
  void ConnectFailed(int error);
  void StartExchange(LoopClock::time_point now);
  void StartSending(LoopClock::time_point now, Step sending, std::uint32_t replyWaitMs);
  void ContinueSending(LoopClock::time_point now);
  void ContinueReceiving(LoopClock::time_point now);
  void ReplyCame(LoopClock::time_point now);
  void ExchangeFailed(LoopClock::time_point now, int result, int error);
  void StartGoodbye(LoopClock::time_point now, int result);
  void Abandon();
  void CloseSocket();
  void Finish();
  bool TakeCommand(std::optional<std::uint32_t>& replyToken);
  void DiscardCommands();

  // Across to the session's own thread.
  template <typename Call>
  void Notify(Call call);
  void PostStatus();
  void DeliverStatus();

  SessionLoop& loop_;
  QObject notifier_;  // where the notifications land; their calls go with it

  // Set by Start before the loop takes the session on; read by the loop.
  std::string host_;
  int port_ = 0;
  std::uint32_t intervalMs_ = 0;

  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> abandon_{false};  // Stop's grace is over: give up waiting for the unit
  std::atomic<int> lastError_{0};

  std::mutex commandMutex_;  // guards commands_
  struct Queued {
    kdt::Frame frame;
    std::uint32_t token = 0;
  };
  std::deque<Queued> commands_;
  std::atomic<bool> commandsWaiting_{false};

  // The loop's thread only.
  Step step_ = Step::kIdle;
  tcp::Socket socket_ = tcp::kInvalidSocket;
  LoopClock::time_point deadline_ = LoopClock::time_point::max();
  kdt::FrameBuffer buffer_{};
  int toSend_ = 0, sent_ = 0, received_ = 0;
  std::uint32_t replyWaitMs_ = 0;
  bool firstCycle_ = true;
  std::optional<std::uint32_t> replyToken_;
  int result_ = kdt::kResultRequested;
  kdt::ReplyBytes previous_{};

  // The status on its way to the session's thread: the newest reply, and
  // whether a notification already carries it.
  std::mutex mailboxMutex_;
  kdt::ReplyBytes mailbox_{};
  bool statusPosted_ = false;

  // The loop has let go of the last run: Start and Stop wait for it.
  std::mutex releaseMutex_;
  std::condition_variable releasedChanged_;
  bool released_ = true;

  kdt::ReplyBytes lastReply_{};  // the session's thread only
};

}  // namespace bridge
