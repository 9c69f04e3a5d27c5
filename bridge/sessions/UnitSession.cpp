#include "sessions/UnitSession.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

namespace bridge {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kPauseSlackShare = 32;

}  // namespace

UnitSession::UnitSession() : loop_(SessionLoop::Shared()) {}

UnitSession::~UnitSession() {
  Stop();
}

bool UnitSession::Start(const std::string& host, int port, std::uint32_t intervalMs) {
  if (IsRunning()) return false;
  {
    // A run that ended by itself is let go at the loop's next turn.
    std::unique_lock lock(releaseMutex_);
    releasedChanged_.wait(lock, [this] { return released_; });
    released_ = false;
  }
  DiscardCommands();  // nothing queued for an earlier connection reaches this one
  host_ = host;
  port_ = port;
  intervalMs_ = intervalMs;
  stop_ = false;
  abandon_ = false;
  running_ = true;
  loop_.Add(this);
  return true;
}

// The exchange in flight may finish, and a responsive unit gets its goodbye
// and has its reply read; one that does not answer within the grace is
// given up, so that the caller never waits on it.
void UnitSession::Stop() {
  std::unique_lock lock(releaseMutex_);
  if (released_) return;
  stop_ = true;
  loop_.Wake();
  if (!releasedChanged_.wait_for(lock, milliseconds(kdt::kStopGraceMs),
                                 [this] { return released_; })) {
    abandon_ = true;
    loop_.Wake();
    releasedChanged_.wait(lock, [this] { return released_; });
  }
}

bool UnitSession::QueueCommand(const kdt::Frame& frame, std::uint32_t token) {
  if (!connected_) return false;
  {
    std::lock_guard lock(commandMutex_);
    commands_.push_back({frame, token});
    commandsWaiting_ = true;
  }
  loop_.Wake();
  return true;
}

bool UnitSession::TakeCommand(std::optional<std::uint32_t>& replyToken) {
  if (!commandsWaiting_) return false;
  std::lock_guard lock(commandMutex_);
  if (commands_.empty()) return false;
  kdt::LoadFrame(buffer_, commands_.front().frame);
  replyToken = commands_.front().token;
  commands_.pop_front();
  commandsWaiting_ = !commands_.empty();
  return true;
}

void UnitSession::DiscardCommands() {
  std::lock_guard lock(commandMutex_);
  commands_.clear();
  commandsWaiting_ = false;
}

// --- the loop's side ---

void UnitSession::Begin(LoopClock::time_point now) {
  firstCycle_ = true;
  lastError_ = 0;
  if (!tcp::SockOpen(socket_)) return ConnectFailed(tcp::SockLastError());
  loop_.Watch(socket_, this);
  if (tcp::SockConnect(socket_, host_, port_)) return Connected(now);
  const int error = tcp::SockLastError();
  if (error != tcp::kErrInProgress && error != tcp::kErrWouldBlock) return ConnectFailed(error);
  step_ = Step::kConnecting;
  deadline_ = now + milliseconds(kdt::kConnectTimeoutMs);
}

void UnitSession::Ready(std::uint32_t events, LoopClock::time_point now) {
  switch (step_) {
    case Step::kConnecting: {
      if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0) return;
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length);
      return error == 0 ? Connected(now) : ConnectFailed(error);
    }
    case Step::kSending:
    case Step::kGoodbyeSending:
      return ContinueSending(now);
    case Step::kReceiving:
    case Step::kGoodbyeReceiving:
      return ContinueReceiving(now);
    case Step::kIdle:
    case Step::kPausing:  // what the unit sends unasked is read with the next reply
      return;
  }
}

void UnitSession::Tick(LoopClock::time_point now) {
  if (abandon_) return Abandon();
  const bool due = now >= deadline_;
  switch (step_) {
    case Step::kConnecting:
      if (due) ConnectFailed(tcp::kWaitTimeout);
      return;
    // A long interval only spaces out the polls: a command queued
    // meanwhile goes at once, and a stop does not wait it out.
    case Step::kPausing:
      if (stop_) return StartGoodbye(now, kdt::kResultRequested);
      if (due || commandsWaiting_) StartExchange(now);
      return;
    case Step::kSending:
      if (due) ExchangeFailed(now, kdt::kResultSendFailed, tcp::kWaitTimeout);
      return;
    case Step::kReceiving:
      if (due) ExchangeFailed(now, kdt::kResultReceiveFailed, tcp::kWaitTimeout);
      return;
    case Step::kGoodbyeSending:
    case Step::kGoodbyeReceiving:
      if (due) Finish();
      return;
    case Step::kIdle:
      return;
  }
}

// A pause may end a little late, a thirty-second of it at most (31 us at
// the console's 1 ms, 0.3 ms at the default 10 ms): the units
// whose pauses end close together are then served by one wake-up, and
// each unit's pace moves by less than the machine's own jitter moves it.
LoopClock::time_point UnitSession::Deadline() const {
  if (step_ == Step::kIdle) return LoopClock::time_point::max();
  if (step_ != Step::kPausing) return deadline_;
  return deadline_ + std::chrono::microseconds(intervalMs_ * 1000 / kPauseSlackShare);
}

void UnitSession::Released() {
  {
    std::lock_guard lock(releaseMutex_);
    released_ = true;
  }
  releasedChanged_.notify_all();
}

void UnitSession::Connected(LoopClock::time_point now) {
  connected_ = true;
  StartExchange(now);
}

void UnitSession::ConnectFailed(int error) {
  lastError_ = error;
  CloseSocket();
  stop_ = true;
  Notify([this] { OnConnect(this, false); });
  running_ = false;
  step_ = Step::kIdle;
}

// The first exchange is always a poll, so that the first status comes
// first; after it, a queued command goes in a poll's place.
void UnitSession::StartExchange(LoopClock::time_point now) {
  replyToken_.reset();
  if (firstCycle_ || !TakeCommand(replyToken_)) kdt::LoadFrame(buffer_, kdt::PollFrame());
  StartSending(now, Step::kSending, kdt::kTransferTimeoutMs);
}

void UnitSession::StartSending(LoopClock::time_point now, Step sending, std::uint32_t replyWaitMs) {
  kdt::CompleteFrame(buffer_);
  toSend_ = buffer_[0] + 1;
  sent_ = 0;
  replyWaitMs_ = replyWaitMs;
  step_ = sending;
  deadline_ = now + milliseconds(kdt::kTransferTimeoutMs);
  ContinueSending(now);
}

void UnitSession::ContinueSending(LoopClock::time_point now) {
  while (sent_ < toSend_) {
    int moved = 0;
    if (!tcp::SockSend(socket_, buffer_.data() + sent_, toSend_ - sent_, moved)) {
      const int error = tcp::SockLastError();
      if (error == tcp::kErrWouldBlock) return;  // the socket says when it takes more
      if (step_ == Step::kGoodbyeSending) return Finish();
      return ExchangeFailed(now, kdt::kResultSendFailed, error);
    }
    sent_ += moved;
  }
  step_ = step_ == Step::kSending ? Step::kReceiving : Step::kGoodbyeReceiving;
  received_ = 0;
  deadline_ = now + milliseconds(replyWaitMs_);
  ContinueReceiving(now);
}

// The reply's length byte within the wait, and then the rest of it within
// the wait again, as the console reads it.
void UnitSession::ContinueReceiving(LoopClock::time_point now) {
  for (;;) {
    const int wanted = received_ == 0 ? int(kdt::kReplyLength) : buffer_[0] + 1 - received_;
    int moved = 0;
    if (!tcp::SockRecv(socket_, buffer_.data() + received_, wanted, moved)) {
      const int error = tcp::SockLastError();
      if (error == tcp::kErrWouldBlock) return;
      if (step_ == Step::kGoodbyeReceiving) return Finish();
      return ExchangeFailed(now, kdt::kResultReceiveFailed, error);
    }
    if (received_ == 0) deadline_ = now + milliseconds(replyWaitMs_);
    received_ += moved;
    if (received_ >= buffer_[0] + 1) return ReplyCame(now);
  }
}

void UnitSession::ReplyCame(LoopClock::time_point now) {
  if (step_ == Step::kGoodbyeReceiving) return Finish();
  if (buffer_[0] != kdt::kReplyLengthByte || !kdt::ChecksumValid(buffer_)) {
    return ExchangeFailed(now, kdt::kResultReceiveFailed, 0);  // 0: came, but not valid
  }
  const kdt::ReplyView reply = kdt::ReplyIn(buffer_);
  bool changed = true;
  if (firstCycle_) {
    firstCycle_ = false;
    Notify([this] { OnConnect(this, true); });
  } else {
    changed = !kdt::RepliesEqual(reply, previous_);
  }
  if (changed) {
    std::ranges::copy(reply, previous_.begin());
    PostStatus();
  }
  if (replyToken_) {
    kdt::ReplyBytes own;
    std::ranges::copy(reply, own.begin());
    Notify([this, token = *replyToken_, own] { OnCommandReply(this, token, own); });
  }
  if (stop_) return StartGoodbye(now, kdt::kResultRequested);
  step_ = Step::kPausing;
  deadline_ = now + milliseconds(intervalMs_);
}

// A unit that has just failed to answer is not waited for again; an
// exchange that failed because Stop gave up on the unit ended on request.
void UnitSession::ExchangeFailed(LoopClock::time_point now, int result, int error) {
  stop_ = true;
  if (abandon_) {
    result = kdt::kResultRequested;
  } else {
    lastError_ = error;
  }
  StartGoodbye(now, result);
}

void UnitSession::StartGoodbye(LoopClock::time_point now, int result) {
  result_ = result;
  kdt::LoadFrame(buffer_, kdt::GoodbyeFrame());
  StartSending(
      now, Step::kGoodbyeSending,
      result == kdt::kResultRequested ? kdt::kTransferTimeoutMs : kdt::kGoodbyeAfterFailureMs);
}

// Stop's grace is over: the goodbye still goes if the socket takes it at
// once, and nothing more is waited for.
void UnitSession::Abandon() {
  switch (step_) {
    case Step::kIdle:
      return;
    case Step::kConnecting:
      return ConnectFailed(tcp::kAbandoned);
    case Step::kPausing:
    case Step::kSending:
    case Step::kReceiving: {
      result_ = kdt::kResultRequested;
      kdt::LoadFrame(buffer_, kdt::GoodbyeFrame());
      kdt::CompleteFrame(buffer_);
      int moved = 0;
      tcp::SockSend(socket_, buffer_.data(), buffer_[0] + 1, moved);
      return Finish();
    }
    case Step::kGoodbyeSending:
    case Step::kGoodbyeReceiving:
      return Finish();
  }
}

void UnitSession::CloseSocket() {
  if (socket_ == tcp::kInvalidSocket) return;
  loop_.Unwatch(socket_);
  tcp::SockShutdownClose(socket_);
}

// Commands still waiting were meant for this connection only.
void UnitSession::Finish() {
  connected_ = false;
  CloseSocket();
  DiscardCommands();
  running_ = false;
  Notify([this, result = result_] { OnDisconnect(this, result); });
  step_ = Step::kIdle;
}

// --- across to the session's thread ---

template <typename Call>
void UnitSession::Notify(Call call) {
  QMetaObject::invokeMethod(&notifier_, std::move(call), Qt::QueuedConnection);
}

// A status on its way carries the newest reply when it lands: a unit that
// changes faster than the bridge's thread looks costs no more than one.
void UnitSession::PostStatus() {
  {
    std::lock_guard lock(mailboxMutex_);
    mailbox_ = previous_;
    if (statusPosted_) return;
    statusPosted_ = true;
  }
  Notify([this] { DeliverStatus(); });
}

void UnitSession::DeliverStatus() {
  {
    std::lock_guard lock(mailboxMutex_);
    lastReply_ = mailbox_;
    statusPosted_ = false;
  }
  OnStatus(this);
}

}  // namespace bridge
