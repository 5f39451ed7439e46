#pragma once
// Hands a step from a worker thread to the thread of a Qt object.

#include <QMetaObject>
#include <QObject>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define LUMORA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMORA_THREAD_SANITIZER 1
#endif
#endif

#ifdef LUMORA_THREAD_SANITIZER
#include <mutex>
#endif

namespace lumora {

namespace detail {
#ifdef LUMORA_THREAD_SANITIZER
// Qt's event queue orders everything a poster wrote before the step that reads
// it, with a lock inside the library that ThreadSanitizer cannot see (Qt is not
// built with it). In that build this lock, held while posting and taken at the
// start of each step, shows it the same order. Other builds need nothing.
inline std::mutex& PostingLock()
{
    static std::mutex lock;
    return lock;
}
struct PostingGuard {
    std::lock_guard<std::mutex> hold {PostingLock()};
};
inline void SeePostedWrites()
{
    std::lock_guard hold(PostingLock());
}
#else
struct PostingGuard {};
inline void SeePostedWrites() {}
#endif
}  // namespace detail

// Runs `step` on the thread of `context`, from its event loop, and not at all
// once `context` is gone. Never waits for that thread.
template <class F>
void PostStep(QObject* context, F&& step)
{
    [[maybe_unused]] detail::PostingGuard posting;
    QMetaObject::invokeMethod(
        context,
        [s = std::forward<F>(step)]() mutable {
            detail::SeePostedWrites();
            s();
        },
        Qt::QueuedConnection);
}

}  // namespace lumora
