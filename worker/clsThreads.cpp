/*
 * Runs one routine on a jthread behind a gate: the thread builds a WorkerControl that shares the
 * owner's mutex, condition variable and enabled flag, and calls the routine only if Proceed lets
 * it through. Enabled(bool) changes the flag under the mutex and wakes the waiters. Initialize and
 * the destructor request a stop and join.
 */
#include "clsThreads.h"

#include <system_error>

namespace mdlUtils {

bool WorkerControl::Proceed()
{
    std::unique_lock lock(mutex_);
    // Waking on a stop returns the predicate's value, which may be true, so the stop check makes
    // Proceed return false whenever a stop was asked for.
    return changed_.wait(lock, stop_, [this] { return enabled_; }) && !stop_.stop_requested();
}

clsThreads::clsThreads(MessageSink showMessage)
    : showMessage_(std::move(showMessage))
{
}

clsThreads::~clsThreads()
{
    // The jthread member would do the same; spelled out because it is the
    // object's whole promise.
    if (hThread_.joinable()) {
        hThread_.request_stop();
        hThread_.join();
    }
}

void clsThreads::Initialize(Routine lpfnBasFunc)
{
    if (hThread_.joinable()) {
        hThread_.request_stop();
        hThread_.join();
    }
    try {
        hThread_ = std::jthread([this, routine = std::move(lpfnBasFunc)](std::stop_token stop) {
            WorkerControl control(std::move(stop), mutex_, changed_, bEnabled_);
            if (control.Proceed())
                routine(control);
        });
    } catch (const std::system_error&) {
        if (showMessage_)
            showMessage_(kThreadFailedMessage);
    }
}

bool clsThreads::Enabled() const
{
    std::lock_guard lock(mutex_);
    return bEnabled_;
}

void clsThreads::Enabled(bool vNewValue)
{
    {
        std::lock_guard lock(mutex_);
        if (bEnabled_ == vNewValue)
            return;
        bEnabled_ = vNewValue;
    }
    // Notified after the lock is released; each waiter checks the flag again under the mutex.
    changed_.notify_all();
}

} // namespace mdlUtils
