#pragma once
// One worker thread of the program, owned by the object that started it.
//
// The thread is created held at a gate ("suspended") and runs once Enabled is
// set true. Enabled false holds it again at its next safe point. Releasing the
// object asks the thread to stop, wakes a port read it may be blocked in (the
// routine passes the stop token to its reads) and joins it: no thread is ever
// killed from outside, and once the destructor returns the routine has ended.
//
// Threads: every member on the owner's thread.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

namespace mdlUtils {

// What the routine sees of its controlling object.
class WorkerControl {
public:
    // Waits while the owner holds the thread at the gate. True to go on,
    // false once a stop was asked for (the routine should return).
    bool Proceed();

    // Pass it to blocking calls so that a release ends them at once.
    [[nodiscard]] const std::stop_token& stopToken() const noexcept { return stop_; }

private:
    friend class clsThreads;
    WorkerControl(
        std::stop_token stop, std::mutex& mutex, std::condition_variable_any& changed, const bool& enabled)
        : stop_(std::move(stop))
        , mutex_(mutex)
        , changed_(changed)
        , enabled_(enabled)
    {
    }

    std::stop_token stop_;
    std::mutex& mutex_;
    std::condition_variable_any& changed_;
    const bool& enabled_;
};

class clsThreads {
public:
    using Routine = std::function<void(WorkerControl&)>;
    using MessageSink = std::function<void(std::u16string_view message)>;

    // `showMessage` tells the user that a thread could not be created.
    explicit clsThreads(MessageSink showMessage = {});
    // Class_Terminate: stops and joins the thread, if there is one.
    ~clsThreads();
    clsThreads(const clsThreads&) = delete;
    clsThreads& operator=(const clsThreads&) = delete;

    // Creates the thread for `lpfnBasFunc`, held at the gate. A thread this
    // object started before is stopped and joined first. When the system
    // refuses a thread, shows "创建线程失败！" and the object stays without one.
    void Initialize(Routine lpfnBasFunc);

    // True while the thread has been let through and not held since; false for
    // a fresh object. Setting it to the value it has does nothing; it changes
    // also when there is no thread.
    [[nodiscard]] bool Enabled() const;
    void Enabled(bool vNewValue);

    // Whether Initialize created a thread that has not been released.
    [[nodiscard]] bool HasThread() const noexcept { return hThread_.joinable(); }

private:
    MessageSink showMessage_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    bool bEnabled_ = false; // guarded by mutex_
    std::jthread hThread_; // last: stopped and joined before the rest goes
};

inline constexpr std::u16string_view kThreadFailedMessage = u"创建线程失败！";

} // namespace mdlUtils
