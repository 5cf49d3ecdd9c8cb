// Thread priorities through ioprio_set (the I/O scheduler's class of the
// thread) and setpriority (its nice value), both per thread on Linux.

#include "platform/Priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

// From the kernel's uapi linux/ioprio.h.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassIdle = 3;
constexpr int kBestEffortNormalLevel = 4;

bool SetIoPriority(int ioClass, int level)
{
    // Thread 0: the calling thread.
    return syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, (ioClass << kIoprioClassShift) | level) == 0;
}

} // namespace

bool SetThreadWorkPriority(WorkPriority priority)
{
    const id_t self = id_t(syscall(SYS_gettid));
    switch (priority) {
    case WorkPriority::AboveNormal: {
        const bool io = SetIoPriority(kIoprioClassBestEffort, kBestEffortNormalLevel);
        // Only root may raise it; others stay at normal.
        return setpriority(PRIO_PROCESS, self, -2) == 0 && io;
    }
    case WorkPriority::Normal: return true; // what a new thread has
    case WorkPriority::Background: {
        const bool io = SetIoPriority(kIoprioClassIdle, 0);
        return setpriority(PRIO_PROCESS, self, 10) == 0 && io;
    }
    }
    return false;
}

} // namespace platform
