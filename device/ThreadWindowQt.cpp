// The session's notifications on Qt: Qt events posted to a hidden QObject
// that lives on the main thread.
#include <QCoreApplication>
#include <QObject>

#include "UnitThreadEvents.h"

#ifdef KDT_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace kdt {
namespace {

// Qt's libraries are not built for ThreadSanitizer, so it cannot see the lock
// inside postEvent: the hand-over of each event is announced to it here.
void AnnounceRelease(const void* event) {
#ifdef KDT_TSAN
  __tsan_release(const_cast<void*>(event));
#else
  (void)event;
#endif
}

void AnnounceAcquire(const void* event) {
#ifdef KDT_TSAN
  __tsan_acquire(const_cast<void*>(event));
#else
  (void)event;
#endif
}

class ThreadWindowObject final : public QObject {
 protected:
  bool event(QEvent* e) override {
    AnnounceAcquire(e);  // before anything of the event is read, its type included
    if (!IsNotification(e->type() - QEvent::User)) return QObject::event(e);
    DeliverToSession(*static_cast<SessionEvent*>(e));
    return true;
  }
};

}  // namespace

ThreadWindowHandle CreateThreadWindow() {
  auto* window = new ThreadWindowObject;
  window->setObjectName("QmThreadWindow");
  return window;
}

void DestroyThreadWindow(ThreadWindowHandle window) {
  delete window;  // drops, and so releases, whatever is still queued for it
}

bool PostToWindow(ThreadWindowHandle window, SessionEvent* event) {
  AnnounceRelease(event);
  QCoreApplication::postEvent(window, event);
  return true;
}

}  // namespace kdt
