#pragma once
// The engine's command-line tool run as a child process, its stdout and
// stderr collected, so that a test can wait for what it prints, act while
// it runs, kill it, and read its exit status.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

class ToolProcess {
public:
    // Starts program with args (not through a shell).
    ToolProcess(const std::string& program, const std::vector<std::string>& args);
    // Kills the child if it still runs.
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    pid_t Pid() const { return pid_; }
    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }
    // False once the child has ended (it is reaped then).
    bool Running() { return pid_ > 0 && !Reap(false); }

    // Collects output until done(Err()) holds, the child ends or the timeout
    // passes; true when done held. `between` runs between reads (every few
    // milliseconds).
    bool WaitFor(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout,
                 const std::function<void()>& between = nullptr);
    // Waits for the end; past the timeout the child is killed and -1 is
    // returned. Otherwise the exit status, or 128 + the signal.
    int Wait(std::chrono::milliseconds timeout);
    void Kill(int signal);

private:
    void Read(int timeoutMs);
    bool Reap(bool block);
    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string out_, err_;
};

// Runs the tool to its end (killed after timeout); returns its exit status.
int RunTool(const std::string& program, const std::vector<std::string>& args, std::string* out, std::string* err,
            std::chrono::milliseconds timeout = std::chrono::minutes(2));

// The tool's output cut at each separator (a line or a NUL record).
std::vector<std::string> Split(const std::string& s, char separator);
