#pragma once
// How much of the disk and the processor the calling thread asks for. Any
// thread; it changes only the calling thread.

namespace platform {

enum class WorkPriority {
    AboveNormal, // a pass the user waits for: best-effort I/O, a little more processor where allowed
    Normal,      // as a new thread starts: nothing changes
    Background   // long work the user should not feel: idle I/O class, a lowered processor share
};

// False when the system refused a part of it (the rest still holds).
bool SetThreadWorkPriority(WorkPriority priority);

} // namespace platform
