// A thread that serves the sessions of many units: one epoll instance for
// their sockets, their deadlines (a pause before the next exchange, a
// time-out) as the wait's own time-out, and an eventfd by which the other
// threads wake it (a command queued, a stop asked for, a session begun).
// A unit that waits for nothing costs it nothing; one that answers costs a
// send and a receive, with no thread of its own to wake.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct epoll_event;

namespace bridge {

using LoopClock = std::chrono::steady_clock;

// What a loop serves. Every call comes on the loop's thread.
class LoopTask {
 public:
  virtual ~LoopTask() = default;
  // Its first step, once the loop has taken it on.
  virtual void Begin(LoopClock::time_point now) = 0;
  // Its socket has become ready (epoll's event bits).
  virtual void Ready(std::uint32_t events, LoopClock::time_point now) = 0;
  // After every wait: what is due, and what the other threads asked for.
  virtual void Tick(LoopClock::time_point now) = 0;
  // When it must next be ticked at the latest; max() for never. A task
  // that allows some slack gives its deadline with the slack added, so
  // that one wake-up serves the deadlines that fall close together; its
  // Tick still acts on nothing before it is due.
  virtual LoopClock::time_point Deadline() const = 0;
  // Done: the loop lets go of it.
  virtual bool Finished() const = 0;
  // The loop's last touch of a finished task: after it, its owner may
  // start it again or destroy it.
  virtual void Released() = 0;
};

class SessionLoop {
 public:
  SessionLoop();
  ~SessionLoop();  // at the program's end: a task still running is left as it is
  SessionLoop(const SessionLoop&) = delete;
  SessionLoop& operator=(const SessionLoop&) = delete;

  // From any thread: the loop takes the task on at its next turn.
  void Add(LoopTask* task);
  // From any thread: the loop looks at every task's Tick now.
  void Wake();
  // For a task's socket, on the loop's thread: edge-triggered reading and
  // writing, and taken off again before the socket closes.
  void Watch(int socket, LoopTask* task);
  void Unwatch(int socket);

  // The loop that the bridge's sessions share, made with the first.
  static SessionLoop& Shared();

 private:
  void Run();
  bool TakeNewTasks(LoopClock::time_point now);
  const timespec* WaitFor(LoopClock::time_point now, timespec& wait) const;
  int Wait(epoll_event* events, int capacity);

  int epoll_ = -1;
  int wake_ = -1;  // eventfd
  std::thread thread_;
  std::mutex mutex_;                 // guards the two below
  std::vector<LoopTask*> incoming_;  // added, not yet taken on
  bool ending_ = false;
  std::vector<LoopTask*> tasks_;  // the loop's thread only
  bool finerWaits_ = true;        // epoll_pwait2 is there
};

}  // namespace bridge
