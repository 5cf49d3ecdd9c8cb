// The worker thread: Synchronize, Terminated, and OnTerminate on the main
// thread after Execute, also after an error, with FreeOnTerminate; an error
// of the body reaches the completion handler, and one nobody takes is
// reported, by the application in its standard error box.

#include "thread/Thread.h"
#include "fakes/EventLoop.h"
#include "toolkit/Application.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Worker runs whatever lambda the test puts in body as its Execute, and sets a flag the test owns
// when it is destroyed; Synchronize is made public here so the body can call it.
struct Worker : TThread {
    std::function<void(Worker&)> body;
    // Points at a flag on the test's stack; with FreeOnTerminate the Worker deletes itself, so
    // this flag is how the test learns the object is gone, and the test keeps waiting on it so the
    // flag outlives the Worker.
    bool* destroyed = nullptr;
    ~Worker() override
    {
        if (destroyed)
            *destroyed = true;
    }
    // body must be set before Start, because calling an empty std::function throws
    // std::bad_function_call.
    void Execute() override { body(*this); }
    using TThread::Synchronize;
};


} // namespace

TEST(Thread, SynchronizeRunsOnTheMainThreadAndCompletionFollowsExecute)
{
    struct Case {
        const char* what;
        bool throws;
    };
    // Both cases run the same checks, so the throwing case shows that the completion handler still
    // follows Execute and still runs on the main thread.
    for (const Case c : {Case{"normal end", false}, Case{"an error escapes Execute", true}}) {
        SCOPED_TRACE(c.what);
        // These flags are written from the worker thread and the main thread, and the checks read
        // them only after PumpUntil has seen the Worker destroyed.
        bool destroyed = false, completed = false, stepOnMain = false, afterStep = false;
        QThread* completedOn = nullptr;
        auto* w = new Worker;
        w->destroyed = &destroyed;
        // The test never deletes w. After destroyed turns true, w must not be touched again.
        w->FreeOnTerminate = true;
        w->body = [&](Worker& self) {
            // stepOnMain is true only if the synchronized call ran on the application's thread.
            // afterStep is set after Synchronize returns, so seeing it in OnTerminate means the
            // handler ran after the body's step.
            self.Synchronize([&] { stepOnMain = QThread::currentThread() == qApp->thread(); });
            afterStep = true;
            if (c.throws)
                throw std::runtime_error("lost drive");
        };
        // w is captured by value and is used inside the handler, before the self-deletion.
        // TakeFatalException claims the thrown error, so the throwing case is not reported as
        // unhandled; in the normal case there is nothing to take.
        w->OnTerminate = [&, w](QObject*) {
            completed = afterStep;
            completedOn = QThread::currentThread();
            w->TakeFatalException();
        };
        w->Start();
        // Events are pumped on the main thread while waiting, since the synchronized step and
        // OnTerminate are expected to run there.
        EXPECT_TRUE(PumpUntil([&] { return destroyed; }));
        EXPECT_TRUE(stepOnMain);
        EXPECT_TRUE(completed) << "the completion handler runs after Execute returned";
        EXPECT_EQ(completedOn, qApp->thread());
    }
}

// Terminate does not stop the thread. It only makes Terminated return true, so the body's loop
// ends, Execute returns and the Worker frees itself.
TEST(Thread, TerminateOnlyAsksTheBodyToStop)
{
    bool destroyed = false;
    // Atomic because the worker increments it while the main thread reads it.
    std::atomic<int> loops{0};
    auto* w = new Worker;
    w->destroyed = &destroyed;
    w->FreeOnTerminate = true;
    w->body = [&](Worker& self) {
        while (!self.Terminated())
            ++loops, std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    w->Start();
    // Waiting for a few loops makes Terminate arrive while Execute is running rather than before
    // it starts; the result of the wait is not checked.
    PumpUntil([&] { return loops > 3; });
    w->Terminate(); // returns at once
    EXPECT_TRUE(PumpUntil([&] { return destroyed; }));
}

TEST(Thread, AnErrorOfTheBodyReachesTheCompletionHandlerOrIsReported)
{
    enum class Body { Returns, ThrowsStd, ThrowsOther };
    enum class Handler { None, Reads, Takes, Throws };
    struct Case {
        const char* what;
        Body body;
        Handler handler;
        std::string seen;     // FatalMessage in the handler
        std::string rethrown; // what FatalException rethrows there
        // The messages expected at the unhandled-error handler, in order: in the last case the
        // handler's own error comes first, then the body's.
        std::vector<std::string> reported;
    };
    // "read and left" shows that reading FatalException without taking it still leaves the error
    // to be reported. A thrown int has the message "Unknown error" but is still rethrown as int
    // 42.
    const Case cases[] = {
        {"normal end", Body::Returns, Handler::Reads, "", "", {}},
        {"taken by the handler", Body::ThrowsStd, Handler::Takes, "lost drive", "runtime_error lost drive", {}},
        {"read and left", Body::ThrowsStd, Handler::Reads, "lost drive", "runtime_error lost drive", {"lost drive"}},
        {"no handler", Body::ThrowsStd, Handler::None, "", "", {"lost drive"}},
        {"no std::exception", Body::ThrowsOther, Handler::Reads, "Unknown error", "int 42", {"Unknown error"}},
        {"the handler fails too", Body::ThrowsStd, Handler::Throws, "lost drive", "runtime_error lost drive",
         {"handler broke", "lost drive"}},
    };
    std::vector<std::string> reported;
    // One recording handler serves every case and checks that each report arrives on the main
    // thread; the previous handler is restored at the end.
    const TThread::TUnhandledErrorHandler previous =
        TThread::SetUnhandledErrorHandler([&](const std::string& message) {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            reported.push_back(message);
        });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case because the recording handler is shared.
        reported.clear();
        bool destroyed = false;
        std::string seen, rethrown;
        auto* w = new Worker;
        w->destroyed = &destroyed;
        w->FreeOnTerminate = true;
        w->body = [&](Worker&) {
            if (c.body == Body::ThrowsStd)
                throw std::runtime_error("lost drive");
            if (c.body == Body::ThrowsOther)
                throw 42;
        };
        // With Handler::None no OnTerminate is set, so nobody can take the error.
        if (c.handler != Handler::None)
            w->OnTerminate = [&, w](QObject*) {
                seen = w->FatalMessage();
                // A normal end gives a null exception_ptr, so rethrown stays empty.
                // rethrow_exception keeps the thrown type, which lets the catch clauses tell
                // runtime_error from int.
                if (std::exception_ptr error = w->FatalException()) {
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::runtime_error& e) {
                        rethrown = std::string("runtime_error ") + e.what();
                    } catch (int n) {
                        rethrown = "int " + std::to_string(n);
                    }
                }
                // Only Takes clears the error; Reads leaves it pending, so it is reported.
                if (c.handler == Handler::Takes)
                    w->TakeFatalException();
                if (c.handler == Handler::Throws)
                    throw std::runtime_error("handler broke");
            };
        w->Start();
        // ASSERT stops at a case that never finishes instead of checking values a live worker may
        // still write.
        ASSERT_TRUE(PumpUntil([&] { return destroyed; }));
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(rethrown, c.rethrown);
        EXPECT_EQ(reported, c.reported);
    }
    TThread::SetUnhandledErrorHandler(previous);
}

// No unhandled-error handler is set here, so the application's own reporting path is the one used.
TEST(Thread, TheApplicationShowsAnUnhandledErrorInItsStandardErrorBox)
{
    std::vector<std::string> boxes;
    // Each box is recorded as "caption: text flags" and answered with IDOK, so no real box is
    // shown. The expectation adds a period to the body's message and uses MB_OK | MB_ICONERROR.
    SetMessageBoxHook([&](const MessageBoxRequest& r) {
        boxes.push_back(r.caption.toStdString() + ": " + r.text.toStdString() + " " + std::to_string(r.flags));
        return IDOK;
    });
    bool destroyed = false;
    auto* w = new Worker;
    w->destroyed = &destroyed;
    w->FreeOnTerminate = true;
    // No OnTerminate is set, so the error stays unhandled.
    w->body = [](Worker&) { throw std::runtime_error("lost drive"); };
    w->Start();
    ASSERT_TRUE(PumpUntil([&] { return destroyed; }));
    EXPECT_EQ(boxes, (std::vector<std::string>{"Vantorel: lost drive. " + std::to_string(MB_OK | MB_ICONERROR)}));
    // Removing the hook lets later code show real boxes again.
    SetMessageBoxHook(nullptr);
}
