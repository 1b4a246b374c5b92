/*
 * Runs the simulator as a child process with its standard output piped back, and waits up to 10
 * seconds for the first line, which must be an absolute device path. Without that line the
 * constructor stops the child and throws. ReadLine keeps the bytes after a newline in pending_ for
 * the next call. Stop sends SIGTERM and Kill sends SIGKILL. Both then reap the child through Wait,
 * and pid_ set to -1 marks that no child is left, so later calls and the destructor do nothing.
 */
#include "SimProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace comdebug::sim {

SimProcess::SimProcess(const std::string& program, const std::vector<std::string>& args)
{
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action gives the child a stdout
    // copy that has the flag cleared.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    output_ = pipeFds[0];
    if (error != 0) {
        ::close(output_);
        pid_ = -1;
        throw std::runtime_error("cannot start " + program);
    }
    devicePath_ = ReadLine(std::chrono::seconds(10));
    if (devicePath_.empty() || devicePath_.front() != '/') {
        Stop();
        ::close(output_);
        throw std::runtime_error("simulator named no device");
    }
}

SimProcess::~SimProcess()
{
    Stop();
    if (output_ >= 0)
        ::close(output_);
}

std::string SimProcess::ReadLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd p {output_, POLLIN, 0};
        // A timeout or failed poll loops back, and the deadline check above ends the wait.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(output_, buf, sizeof buf);
        // End of file returns empty even if a partial line remains in pending_.
        if (n == 0)
            return {};
        if (n > 0)
            pending_.append(buf, static_cast<std::size_t>(n));
    }
}

int SimProcess::Wait(std::chrono::milliseconds grace)
{
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    // Checked every 5 ms. Past the grace period the child is killed and reaped without WNOHANG.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    // A signal death maps to 128 plus the signal, so SIGTERM gives 143 and SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int SimProcess::Stop()
{
    if (pid_ < 0)
        return -1;
    ::kill(pid_, SIGTERM);
    return Wait(std::chrono::seconds(10));
}

void SimProcess::Kill()
{
    if (pid_ < 0)
        return;
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
}

} // namespace comdebug::sim
