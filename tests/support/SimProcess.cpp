/*
 * Runs comdebug-sim through posix_spawn with its stdout and stderr on two pipes, and collects both
 * into strings by polling. waitForOutput, devicePath, wait and stop all drive the same pump, which
 * reads whatever is ready and closes each pipe at its end. A read end at -1 means that stream has
 * finished, and pid_ at -1 means there is no child left to kill or reap.
 */
#include "SimProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace comdebug::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Only a guard against hangs: nothing here should take nearly this long.
constexpr auto kHang = std::chrono::seconds(60);

int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

void closeFd(int& fd) noexcept
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Appends what is ready on `fd` to `text`; closes `fd` at its end.
void readSome(const pollfd& p, int& fd, std::string& text)
{
    if (fd < 0 || !(p.revents & (POLLIN | POLLHUP)))
        return;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0)
        text.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
        closeFd(fd);
}

} // namespace

SimProcess::SimProcess(const std::vector<std::string>& args)
{
    int outPipe[2];
    int errPipe[2];
    // Both pipes are close-on-exec, so the child keeps only the ends that dup2 places on its
    // stdout and stderr.
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw std::runtime_error("pipe2 failed");
    }
    out_ = outPipe[0];
    err_ = errPipe[0];

    std::vector<std::string> argStrings {COMDEBUG_SIM_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // argv points into argStrings, so argStrings must stay alive across the posix_spawn call.
    std::vector<char*> argv;
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent closed its write ends above, so each pipe reports its end once the child's copies
    // are gone. posix_spawn returns an error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        pid_ = -1;
        closeFd(out_);
        closeFd(err_);
        throw std::runtime_error(std::string("cannot start comdebug-sim: ") + std::strerror(rc));
    }
}

SimProcess::~SimProcess()
{
    // SIGKILL followed by a blocking waitpid reaps the child, so no running simulator or zombie
    // outlives the test.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeFd(out_);
    closeFd(err_);
}

std::string SimProcess::devicePath()
{
    waitForOutput([](const std::string& out) { return out.find('\n') != std::string::npos; });
    const auto eol = outText_.find('\n');
    return eol == std::string::npos ? std::string() : outText_.substr(0, eol);
}

bool SimProcess::waitForOutput(const std::function<bool(const std::string&)>& done)
{
    const auto deadline = Clock::now() + kHang;
    while (!done(outText_)) {
        // With both pipes at their end no more output can come, so waiting longer could never make
        // done true.
        if ((out_ < 0 && err_ < 0) || Clock::now() >= deadline)
            return false;
        pump(msUntil(deadline));
    }
    return true;
}

int SimProcess::wait()
{
    const auto deadline = Clock::now() + kHang;
    while (pid_ > 0 && Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Once the child is reaped, the remaining output is drained until both pipes end, so
            // out() and err() hold everything it printed.
            while ((out_ >= 0 || err_ >= 0) && Clock::now() < deadline)
                pump(msUntil(deadline));
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Reading output in 10 ms slices between reaping checks keeps the pipes emptied, so a
        // child that writes a lot does not block on a full pipe.
        pump(10);
    }
    return -1;
}

int SimProcess::stop(int signal)
{
    if (pid_ > 0)
        ::kill(pid_, signal);
    return wait();
}

void SimProcess::pump(int timeoutMs)
{
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}}; // poll skips a closed (-1) one
    if (::poll(fds, 2, timeoutMs) <= 0)
        return;
    readSome(fds[0], out_, outText_);
    readSome(fds[1], err_, errText_);
}

} // namespace comdebug::testing
