// How the session's notifications travel to the window thread; only the
// session's own module, its two deliveries (ThreadWindowQt.cpp and
// ThreadWindowWin32.cpp) and its tests see this.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "UnitFrames.h"
#include "UnitThread.h"

#ifndef _WIN32
#include <QEvent>
#endif

namespace kdt {

#ifdef _WIN32
// A window message carries the notification: its number is the message's, the
// event itself travels in lParam.
class NotificationBase {
 public:
  explicit NotificationBase(int message) : message_(message) {}
  int Message() const { return message_; }

 private:
  int message_;
};
#else
// The Qt event type that carries message `message`.
constexpr QEvent::Type EventTypeOf(int message) {
  return static_cast<QEvent::Type>(QEvent::User + message);
}

class NotificationBase : public QEvent {
 public:
  explicit NotificationBase(int message) : QEvent(EventTypeOf(message)) {}
  int Message() const { return type() - QEvent::User; }
};
#endif

// The newest status of one connection, waiting for the window thread. While
// a status notification waits, a newer status replaces its content instead of
// queueing behind it, so a window thread that is held up finds one status,
// the newest, in its queue, whatever the unit did meanwhile.
struct StatusMailbox {
  std::mutex mutex;
  bool waiting = false;  // a status notification is on its way
  ReplyBytes reply{};
};

// A notification from a worker: the session's id and one value, or for a
// status the mailbox that holds it, or for a command's reply the reply
// itself. Owned by the event, so that an event never delivered still
// releases what it carries.
class SessionEvent final : public NotificationBase {
 public:
  // Recycled memory: a quiet connection posts a rate twice a second for as
  // long as it lasts, and must not allocate for it.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size);

  SessionEvent(int message, std::uint32_t sessionId, std::int32_t param,
               std::shared_ptr<StatusMailbox> statusMailbox = nullptr)
      : NotificationBase(message),
        session(sessionId),
        value(param),
        mailbox(std::move(statusMailbox)) {}
  const std::uint32_t session;
  const std::int32_t value;
  const std::shared_ptr<StatusMailbox> mailbox;
  ReplyBytes reply{};  // kMsgCommandReply
};

// Whether a message number is one of the notifications a worker posts.
constexpr bool IsNotification(int message) {
  return message >= kMsgStatus && message <= kMsgCommandReply;
}

// The platform's part, on the main thread but for the post. The window and
// its procedure: destroying it releases whatever is still queued for it.
void DestroyThreadWindow(ThreadWindowHandle window);
// Never waits for the window thread. False, with the event still the
// caller's, when the window refuses it.
bool PostToWindow(ThreadWindowHandle window, SessionEvent* event);

// The session's part, called by the window's procedure for each
// notification it takes: the session it names, if it still exists, handles it.
void DeliverToSession(SessionEvent& event);

}  // namespace kdt
