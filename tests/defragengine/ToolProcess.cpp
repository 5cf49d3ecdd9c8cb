/*
 * Runs a program as a child with its stdout and stderr on two pipes, collecting both into strings
 * by polling, and reaps the child to keep its exit status. WaitFor drives the loop of reading,
 * testing the predicate on stderr and running `between`; Wait and Kill build on it, and the
 * destructor kills a child still running.
 */
#include "defragengine/ToolProcess.h"

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& args)
{
    int out[2], err[2];
    // O_CLOEXEC keeps these pipes out of the child's program; dup2 gives descriptors 1 and 2
    // copies without that flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails, so 127 is the status a missing program shows.
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    // A failed fork counts as ended with -1, so Running is false and Wait returns -1.
    if (pid_ < 0) {
        exited_ = true;
        status_ = -1;
    }
}

ToolProcess::~ToolProcess()
{
    if (Running())
        Kill(SIGKILL);
    if (outFd_ >= 0)
        close(outFd_);
    if (errFd_ >= 0)
        close(errFd_);
}

void ToolProcess::Read(int timeoutMs)
{
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    // A timeout or an error leaves the buffers as they were.
    if (poll(fds, 2, timeoutMs) <= 0)
        return;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        std::string& to = i == 0 ? out_ : err_;
        if (n > 0) {
            to.append(buf, size_t(n));
        } else {
            close(fds[i].fd);
            (i == 0 ? outFd_ : errFd_) = -1;
        }
    }
}

bool ToolProcess::Reap(bool block)
{
    if (exited_)
        return true;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r != pid_)
        return false;
    exited_ = true;
    // A child killed by SIGKILL (9) shows 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return true;
}

bool ToolProcess::WaitFor(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout,
                          const std::function<void()>& between)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The predicate is tested before the deadline, so a condition already met counts even with
        // a timeout of 0.
        if (done(err_))
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        if (outFd_ < 0 && errFd_ < 0) {
            // Both pipes closed: the child has ended (or closed them).
            if (Reap(false))
                return done(err_);
            usleep(2000);
        } else {
            Read(2);
        }
        if (between)
            between();
    }
}

int ToolProcess::Wait(std::chrono::milliseconds timeout)
{
    // The predicate holds only once both pipes are closed and the child is reaped, so all of its
    // output is in by then.
    WaitFor([this](const std::string&) { return outFd_ < 0 && errFd_ < 0 && Reap(false); }, timeout);
    if (!exited_) {
        Kill(SIGKILL);
        return -1;
    }
    return status_;
}

void ToolProcess::Kill(int signal)
{
    if (!Running())
        return;
    ::kill(pid_, signal);
    if (signal != SIGKILL)
        return;
    // It dies once its system call returns, which on a busy disk can take
    // a while; one stuck in the kernel for good is given up on.
    for (int i = 0; i < 12000 && !Reap(false); ++i)
        usleep(10000);
    // After the death, reads what is left in the pipes, up to 50 reads of 100 ms.
    for (int i = 0; i < 50 && exited_ && (outFd_ >= 0 || errFd_ >= 0); ++i)
        Read(100);
}

int RunTool(const std::string& program, const std::vector<std::string>& args, std::string* out, std::string* err,
            std::chrono::milliseconds timeout)
{
    ToolProcess tool(program, args);
    const int status = tool.Wait(timeout);
    if (out)
        *out = tool.Out();
    if (err)
        *err = tool.Err();
    return status;
}

// A trailing separator adds no empty piece, and an empty string gives none.
std::vector<std::string> Split(const std::string& s, char separator)
{
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(s);
    while (std::getline(in, piece, separator))
        out.push_back(piece);
    return out;
}
