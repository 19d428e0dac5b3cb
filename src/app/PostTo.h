// Hands a call from a worker thread to the thread of a Qt object, through that thread's event
// queue.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define QUORVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVANE_THREAD_SANITIZER 1
#endif
#endif

#ifdef QUORVANE_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
// Part of the runtime, though GCC's header does not declare them.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

// Runs `call` on the thread of `context`, from that thread's event queue. Qt's queue makes all
// that this thread did before the post visible to the call; but in a Qt built without
// ThreadSanitizer that ordering is out of its sight, and it would report every value handed over
// as a race. Under ThreadSanitizer the hand-off states the ordering itself: a release before the
// post, an acquire as the call starts, and Qt's own copy of `call`, made inside the post and read
// only by the call, left unwatched.
template <typename TCall>
void PostTo(QObject* context, TCall call) {
#ifdef QUORVANE_THREAD_SANITIZER
    static char handOff;
    __tsan_release(&handOff);
    __tsan_ignore_thread_begin();
    QMetaObject::invokeMethod(
        context,
        [call = std::move(call)]() mutable {
            __tsan_acquire(&handOff);
            call();
        },
        Qt::QueuedConnection);
    __tsan_ignore_thread_end();
#else
    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
#endif
}
