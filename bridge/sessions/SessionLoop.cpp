#include "sessions/SessionLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "Platform.h"

namespace bridge {
namespace {

constexpr int kEventsPerWait = 64;

}  // namespace

SessionLoop::SessionLoop()
    : epoll_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (epoll_ < 0 || wake_ < 0) std::abort();  // no descriptors left at start-up
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;  // the wake-up
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  thread_ = std::thread(&SessionLoop::Run, this);
}

SessionLoop::~SessionLoop() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  Wake();
  thread_.join();
  close(wake_);
  close(epoll_);
}

void SessionLoop::Add(LoopTask* task) {
  {
    std::lock_guard lock(mutex_);
    incoming_.push_back(task);
  }
  Wake();
}

void SessionLoop::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

void SessionLoop::Watch(int socket, LoopTask* task) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  event.data.ptr = task;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event);
}

void SessionLoop::Unwatch(int socket) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
}

// False at the program's end: nobody waits for a task any more.
bool SessionLoop::TakeNewTasks(LoopClock::time_point now) {
  std::vector<LoopTask*> taken;
  {
    std::lock_guard lock(mutex_);
    if (ending_) return false;
    taken.swap(incoming_);
  }
  for (LoopTask* task : taken) {
    tasks_.push_back(task);
    task->Begin(now);
  }
  return true;
}

// Until the earliest time a task must be ticked by, to the microsecond.
// Null: no deadline.
const timespec* SessionLoop::WaitFor(LoopClock::time_point now, timespec& wait) const {
  LoopClock::time_point next = LoopClock::time_point::max();
  for (const LoopTask* task : tasks_) next = std::min(next, task->Deadline());
  if (next == LoopClock::time_point::max()) return nullptr;
  const auto left =
      std::chrono::ceil<std::chrono::microseconds>(std::max(next - now, LoopClock::duration{}));
  const std::int64_t ns = std::min<std::int64_t>(left.count(), 60'000'000) * 1000;
  wait = {.tv_sec = time_t(ns / 1'000'000'000), .tv_nsec = long(ns % 1'000'000'000)};
  return &wait;
}

// A kernel older than 5.11 waits in whole milliseconds, rounded up.
int SessionLoop::Wait(epoll_event* events, int capacity) {
  timespec wait{};
  const timespec* until = WaitFor(LoopClock::now(), wait);
  if (finerWaits_) {
    const int ready = epoll_pwait2(epoll_, events, capacity, until, nullptr);
    if (ready >= 0 || errno != ENOSYS) return ready;
    finerWaits_ = false;
  }
  const int ms =
      until == nullptr ? -1 : int(until->tv_sec * 1000 + (until->tv_nsec + 999'999) / 1'000'000);
  return epoll_wait(epoll_, events, capacity, ms);
}

void SessionLoop::Run() {
  kdt::NameThisThread("kdt212 sessions");
  kdt::UseFineTimerSlack();  // a pause is 10 ms or so, and its end is what sets a unit's pace
  std::array<epoll_event, kEventsPerWait> events;
  for (;;) {
    const int ready = Wait(events.data(), kEventsPerWait);
    const LoopClock::time_point now = LoopClock::now();
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.ptr == nullptr) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof count);
        continue;
      }
      auto* task = static_cast<LoopTask*>(events[i].data.ptr);
      if (!task->Finished()) task->Ready(events[i].events, now);
    }
    if (!TakeNewTasks(now)) return;
    for (LoopTask* task : tasks_) {
      if (!task->Finished()) task->Tick(now);
    }
    // A finished task has taken its socket off: no event names it any more.
    std::erase_if(tasks_, [](LoopTask* task) {
      if (!task->Finished()) return false;
      task->Released();
      return true;
    });
  }
}

// One for every unit: a turn costs microseconds, and the more units wait
// on one loop, the more of them one wake-up serves.
SessionLoop& SessionLoop::Shared() {
  static SessionLoop loop;
  return loop;
}

}  // namespace bridge
