#pragma once
// comdebug-sim as a child process, for tests and benchmarks: its stdout and
// stderr captured, its device path read from its first line, and killed when
// this object goes, so a failed test leaves nothing behind.

#include <csignal>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace comdebug::testing {

class SimProcess {
public:
    // Starts the simulator built with this project (COMDEBUG_SIM_PATH) with
    // `args`; throws std::runtime_error when it cannot be started.
    explicit SimProcess(const std::vector<std::string>& args);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The first line of output; empty if the simulator never printed one.
    std::string devicePath();

    // Collects output until `done` holds for all of stdout so far; false when
    // the output ended or a minute passed first.
    bool waitForOutput(const std::function<bool(const std::string&)>& done);

    // Exit status, or -1 when it died of a signal or did not exit in time.
    // Output keeps being collected meanwhile, so a chatty child never blocks.
    int wait();
    // Sends `signal`, then waits as Wait does.
    int stop(int signal = SIGTERM);

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] const std::string& out() const { return outText_; }
    [[nodiscard]] const std::string& err() const { return errText_; }

private:
    void pump(int timeoutMs);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outText_;
    std::string errText_;
};

} // namespace comdebug::testing
