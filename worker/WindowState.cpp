/*
 * Bridges the receive worker and the window. Posts put bytes and marks into the shared log, or
 * record a hang-up or a send failure in a batch behind a mutex. The window's Take empties that
 * batch. Only the first post after a Take calls the wake callback, so a burst of posts costs one
 * wake.
 */
#include "WindowState.h"

#include <utility>

namespace mdlUtils {

WindowState::WindowState(std::function<void()> wake)
    : wake_(std::move(wake))
{
}

void WindowState::SetHexMode(bool hex)
{
    // Repeating the current mode adds no mark and wakes no one.
    if (std::exchange(hexMode_, hex) == hex)
        return;
    log_.AddMark(hex ? ReceiveLog::Mark::HexMode : ReceiveLog::Mark::TextMode);
    Wake();
}

void WindowState::PostReceived(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    log_.Append(bytes);
    Wake();
}

void WindowState::PostBreak()
{
    log_.AddMark(ReceiveLog::Mark::Break);
    Wake();
}

void WindowState::PostEndOfStream()
{
    log_.AddMark(ReceiveLog::Mark::EndOfStream);
    Wake();
}

void WindowState::Wake()
{
    std::unique_lock lock(mutex_);
    pending_.received = true;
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
    // A wake is already out: the pending batch will carry this post too.
    if (waiting_)
        return;
    waiting_ = true;
    // The wake runs outside the lock.
    lock.unlock();
    if (wake_)
        wake_();
}

WindowState::Batch WindowState::Take()
{
    std::lock_guard lock(mutex_);
    // Clearing waiting_ here lets the next post wake the window again.
    waiting_ = false;
    return std::exchange(pending_, Batch {});
}

} // namespace mdlUtils
