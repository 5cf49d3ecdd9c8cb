/*
 * Implements the fake platform services that tests install in place of the real ones.
 * FakeAdministrator and FakeSystem answer from fields the test sets, and an empty folder string
 * makes the matching query raise. FakeWindows keeps a table of other programs' windows and logs
 * each request as text such as "front 7". FakeProcesses logs each start as a Launch. Both guard
 * their state with a mutex, so a worker thread can call in while the test reads back Calls() or
 * Starts().
 */
#include "fakes/FakePlatform.h"

using namespace platform;

bool FakeAdministrator::IsAdministrator()
{
    // Set before a possible raise, so a test can check the question was asked even when it failed.
    asked = true;
    if (failure)
        RaiseLastOSError(failure);
    return administrator;
}

FakeSystem::FakeSystem() { SetSystem(this); }
FakeSystem::~FakeSystem() { SetSystem(nullptr); }

// An empty stateFolder stands for a missing folder and raises access-denied instead of returning
// "".
std::string FakeSystem::StateFolder()
{
    if (stateFolder.empty())
        throw EOSError(kErrorAccessDenied, "no state folder");
    return stateFolder;
}

std::string FakeSystem::RuntimeFolder()
{
    if (runtimeFolder.empty())
        throw EOSError(kErrorAccessDenied, "no runtime folder");
    return runtimeFolder;
}

void FakeWindows::Add(WindowHandle w, const std::string& cls, const std::string& title, WindowRect rect)
{
    std::lock_guard lock(mutex_);
    windows_[w] = {cls, title, rect};
}

std::vector<std::string> FakeWindows::Calls()
{
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeWindows::ClearCalls()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// With appBuilder set, a search for the class "TAppBuilder" always yields handle 42. Otherwise the
// first window in handle order that matches every criterion given is returned. A call with neither
// class nor title finds nothing and returns 0.
WindowHandle FakeWindows::FindWindow(const std::optional<std::string>& cls, const std::optional<std::string>& title)
{
    std::lock_guard lock(mutex_);
    if (appBuilder && cls == "TAppBuilder")
        return 42;
    for (const auto& [handle, w] : windows_)
        if ((!cls || *cls == w.cls) && (!title || *title == w.title) && (cls || title))
            return handle;
    return 0;
}

bool FakeWindows::IsWindow(WindowHandle w)
{
    std::lock_guard lock(mutex_);
    // Handles in `existing` count as windows without a table entry, so they have no class, title
    // or rect.
    return existing.count(w) != 0 || windows_.count(w) != 0;
}

bool FakeWindows::IsMinimised(WindowHandle w)
{
    std::lock_guard lock(mutex_);
    return iconic.count(w) != 0;
}

void FakeWindows::RestoreFromMinimised(WindowHandle w)
{
    std::lock_guard lock(mutex_);
    // Leaving the minimised set makes later IsMinimised calls false, as a real restore would.
    iconic.erase(w);
    calls_.push_back("normal " + std::to_string(w));
}

void FakeWindows::BringToFront(WindowHandle w)
{
    std::lock_guard lock(mutex_);
    calls_.push_back("front " + std::to_string(w));
}

std::optional<WindowRect> FakeWindows::GetWindowRect(WindowHandle w)
{
    std::lock_guard lock(mutex_);
    auto it = windows_.find(w);
    if (it == windows_.end())
        return std::nullopt;
    return it->second.rect;
}

// The move is logged even for unknown handles, and width and height are kept. {0,0,100,80} moved
// to 150,50 becomes {150,50,250,130}.
void FakeWindows::MoveWindow(WindowHandle w, int left, int top)
{
    std::lock_guard lock(mutex_);
    calls_.push_back("move " + std::to_string(w) + " to " + std::to_string(left) + "," + std::to_string(top));
    auto it = windows_.find(w);
    if (it == windows_.end())
        return;
    WindowRect& r = it->second.rect;
    r = {left, top, left + (r.right - r.left), top + (r.bottom - r.top)};
}

std::vector<FakeProcesses::Launch> FakeProcesses::Starts()
{
    std::lock_guard lock(mutex_);
    return starts_;
}

// The launch is recorded under the lock, but onStart runs after the lock is released, so the
// callback can call Starts() without deadlocking on the non-recursive mutex.
bool FakeProcesses::Start(const std::string& file, const std::string& parameters, const std::string& folder,
                          bool elevated, bool wait)
{
    Launch s{file, parameters, folder, elevated, wait};
    {
        std::lock_guard lock(mutex_);
        starts_.push_back(s);
    }
    // Without onStart every start reports success.
    return onStart ? onStart(s) : true;
}
