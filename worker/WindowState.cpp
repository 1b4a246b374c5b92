#include "WindowState.h"

#include <utility>

namespace mdlUtils {

WindowState::WindowState(std::function<void()> wake)
    : wake_(std::move(wake))
{
}

void WindowState::PostText(std::u16string_view text)
{
    if (text.empty())
        return;
    std::unique_lock lock(mutex_);
    pending_.text.append(text);
    Posted(lock);
}

void WindowState::PostPortLost(std::uint64_t session)
{
    std::unique_lock lock(mutex_);
    pending_.portLost = true;
    pending_.lostSession = session;
    Posted(lock);
}

void WindowState::PostSendFailed(std::uint64_t session, int error)
{
    std::unique_lock lock(mutex_);
    pending_.sendError = error;
    pending_.sendErrorSession = session;
    Posted(lock);
}

void WindowState::Posted(std::unique_lock<std::mutex>& lock)
{
    if (waiting_)
        return;
    waiting_ = true;
    lock.unlock();
    if (wake_)
        wake_();
}

WindowState::Batch WindowState::Take()
{
    std::lock_guard lock(mutex_);
    waiting_ = false;
    return std::exchange(pending_, Batch {});
}

} // namespace mdlUtils
