/*
 * Runs a subclass's Execute on its own std::thread, then hands completion to the Qt main thread by
 * queuing a call on the application object. An exception that escapes Execute is kept in fatal_
 * and fatalMessage_. Complete runs OnTerminate first and then reports the error through the
 * process-wide unhandled-error handler, unless OnTerminate took it. Start is called once. WaitFor
 * and the destructor join the thread. When the object is destroyed on its own thread, the
 * destructor detaches instead of joining.
 */
#include "thread/Thread.h"

#include "platform/Priority.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cstdio>
#include <utility>

namespace {

TThread::TUnhandledErrorHandler& UnhandledErrorHandler()
{
    // A function-local static is created on first use, whatever the order of static
    // initialisation. It stays empty until SetUnhandledErrorHandler installs a handler.
    static TThread::TUnhandledErrorHandler handler;
    return handler;
}

std::string MessageOf(const std::exception_ptr& error)
{
    try {
        // Rethrowing is the only way to reach the exception's type. Every caller here passes a
        // non-null pointer.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void WriteToStandardError(const std::string& message)
{
    const QByteArray name = QCoreApplication::applicationName().toLocal8Bit();
    std::fprintf(stderr, "%s: %s\n", name.isEmpty() ? "vantorel" : name.constData(), message.c_str());
}

// Main thread. A handler that fails in turn leaves the text on standard error.
void ReportUnhandled(const std::string& message) noexcept
{
    try {
        if (const TThread::TUnhandledErrorHandler& handler = UnhandledErrorHandler()) {
            handler(message);
            return;
        }
    } catch (...) {
    }
    WriteToStandardError(message);
}

} // namespace

TThread::TUnhandledErrorHandler TThread::SetUnhandledErrorHandler(TUnhandledErrorHandler handler)
{
    // The previous handler is returned so a caller can restore it. Passing an empty function makes
    // errors go to standard error.
    return std::exchange(UnhandledErrorHandler(), std::move(handler));
}

TThread::TThread() = default;

TThread::~TThread()
{
    if (thread_.joinable()) {
        // Joining from the thread itself fails with std::system_error, for example when Execute
        // deletes its own object, so that case detaches.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

// Assigning over a thread that is still joinable calls std::terminate, so Start must not be called
// again while a run is unjoined.
void TThread::Start() { thread_ = std::thread([this] { Body(); }); }

void TThread::WaitFor()
{
    // Returns at once when the thread was never started, was already joined, or when the caller is
    // the worker itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

std::exception_ptr TThread::TakeFatalException() { return std::exchange(fatal_, nullptr); }

void TThread::Body()
{
    // A priority the system refuses leaves the thread at normal.
    platform::SetThreadWorkPriority(Priority == TThreadPriority::tpHigher  ? platform::WorkPriority::AboveNormal
                                    : Priority == TThreadPriority::tpLower ? platform::WorkPriority::Background
                                                                           : platform::WorkPriority::Normal);
    try {
        Execute();
    } catch (...) {
        // The run ends here; the completion handler learns why.
        fatal_ = std::current_exception();
        // The text is taken here so that it survives TakeFatalException clearing the pointer.
        fatalMessage_ = MessageOf(fatal_);
    }
    finished_.store(true);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // Without an application there is no main thread to complete on.
        if (fatal_)
            WriteToStandardError(fatalMessage_);
        return;
    }
    // The queued lambda runs in the main thread's event loop. The worker may still be returning
    // from Body at that point, which is why WaitFor runs before delete.
    QMetaObject::invokeMethod(
        app,
        [this] {
            Complete();
            if (FreeOnTerminate) {
                WaitFor();
                delete this;
            }
        },
        Qt::QueuedConnection);
}

void TThread::Complete()
{
    if (OnTerminate) {
        try {
            OnTerminate(nullptr);
        } catch (...) {
            ReportUnhandled(MessageOf(std::current_exception()));
        }
    }
    // Taking the error also clears it, so it is reported at most once. Running OnTerminate first
    // lets the handler take it.
    if (TakeFatalException())
        ReportUnhandled(fatalMessage_);
}

void TThread::Synchronize(const std::function<void()>& step)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application, or on the main thread itself, a blocking queued call could never be
    // served. The step then runs directly.
    if (!app || QThread::currentThread() == app->thread()) {
        step();
        return;
    }
    // The lambda stores its exception here because the exception cannot cross the queued call.
    // Capturing the local by reference holds only because the call blocks until the lambda has
    // finished.
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                step();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error)
        std::rethrow_exception(error);
}
