#pragma once
// The single-instance guard: publishes this instance's window under the
// executable's file name and finds an instance published earlier, which a
// second start brings forward and signals through a file in the temporary
// folder. Main thread only.

#include <cstdint>
#include <string>

class TSingleRun {
public:
    explicit TSingleRun(const std::string& name);
    ~TSingleRun();

    // True when another instance runs and was brought forward.
    bool ActivateRunningInstance();
    void RegisterInstance(uint64_t mainWindow);
    void UnregisterInstance();

    const std::string& Name() const { return name_; }
    bool Registered() const { return registered_; }

private:
    intptr_t mapping_ = 0;
    std::string name_;
    bool registered_ = false;
};

extern TSingleRun* SingleRun;

// The folder of this program's show signal: the user's runtime folder
// ($XDG_RUNTIME_DIR, or a 0700 folder of this user made in its stead), or,
// when that is refused (another user took its name), the user's private
// state folder. Every start of the program by the same user finds the same
// folder. Empty when there is none.
std::string ShowSignalFolder();
// At exit: removes the folder when it was made for the program (not the
// session's own runtime folder) and is empty, so nothing stays behind.
void ReleaseShowSignalFolder(const std::string& folder);

// The show signal: "show" + the receiver's title + ".dat" in tempDir (which
// ends with a separator). Its existence asks the receiver to show itself.
std::string ShowSignalPath(const std::string& tempDir, const std::string& title);
// Creates the signal empty; raises EInOutError when it cannot.
void WriteShowSignal(const std::string& tempDir, const std::string& title);
