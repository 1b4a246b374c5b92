#pragma once
// The simulator as a child process, for tests and benchmarks: started with
// its arguments, its device path read from its first line, stopped (and never
// left behind) when this object goes.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace comdebug::sim {

class SimProcess {
public:
    // Starts the simulator at `program` with `args`; throws std::runtime_error
    // when it does not come up and name its device within ten seconds.
    SimProcess(const std::string& program, const std::vector<std::string>& args);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    [[nodiscard]] const std::string& devicePath() const noexcept { return devicePath_; }
    [[nodiscard]] pid_t pid() const noexcept { return pid_; }

    // The next line it prints, without its line break; empty at the end of
    // its output or when `timeout` passes first.
    std::string ReadLine(std::chrono::milliseconds timeout);

    // Asks it to stop (SIGTERM) and returns its exit code, or 128 + the
    // signal that ended it; it is killed if it does not stop in ten seconds.
    int Stop();
    // Ends it at once (SIGKILL), as a device that is pulled.
    void Kill();

private:
    int Wait(std::chrono::milliseconds grace);

    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
    std::string devicePath_;
};

} // namespace comdebug::sim
