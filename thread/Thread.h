#pragma once
// A worker thread in the manner the program's workers expect: created
// suspended and started with Start(); Terminate() only sets Terminated,
// which Execute polls; Synchronize runs a step on the main thread while the
// worker waits; OnTerminate runs on the main thread after Execute has
// returned (also after it threw), and with FreeOnTerminate the object then
// deletes itself. Needs a running Qt application for the main-thread calls.
//
// An error that escapes Execute is kept in the object (FatalException,
// FatalMessage) for the completion handler. Unless the handler takes it
// (TakeFatalException), it is reported after the handler through the
// unhandled-error handler, as is an error thrown by the handler itself.

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>

class QObject;

// tpHigher: above normal where the process may raise it; tpLower: a lowered
// processor share and the idle I/O class, for long work the user should not
// feel. Both other than tpLower keep the best-effort I/O class.
enum class TThreadPriority { tpNormal, tpHigher, tpLower };

class TThread {
public:
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    bool FreeOnTerminate = false;
    TThreadPriority Priority = TThreadPriority::tpNormal;
    // The completion handler; Sender is null.
    std::function<void(QObject* Sender)> OnTerminate;
    // Waits for Execute to return (not for OnTerminate).
    void WaitFor();

    // The error that ended Execute, or null; its text ("Unknown error" for
    // one that is no std::exception). Read them once Execute has returned,
    // for instance in OnTerminate.
    std::exception_ptr FatalException() const { return fatal_; }
    const std::string& FatalMessage() const { return fatalMessage_; }
    // Takes the error over: it is no longer reported. The text stays.
    std::exception_ptr TakeFatalException();

    // Receives, on the main thread, the text of an error that nobody took.
    // Without one the text goes to standard error. The application installs
    // one that shows its standard error message.
    // Returns the handler it replaces.
    using TUnhandledErrorHandler = std::function<void(const std::string& message)>;
    static TUnhandledErrorHandler SetUnhandledErrorHandler(TUnhandledErrorHandler handler);

protected:
    virtual void Execute() = 0;
    // Runs step on the main thread and waits for it; exceptions of the step
    // come back to the caller.
    void Synchronize(const std::function<void()>& step);

private:
    void Body();
    void Complete();

    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::exception_ptr fatal_;
    std::string fatalMessage_;
};
