/*
 * Keeps one running instance per executable name. A running instance publishes its main window in
 * a named 8-byte shared memory block. A later start reads that block, restores and raises the
 * window, then creates an empty show-signal file that the running instance polls for. The helpers
 * find the signal folder (runtime folder, else state folder), build the file's path and create the
 * file. UnregisterInstance closes the block and runs again in the destructor, so an early call
 * leaves nothing for the destructor to do.
 */
#include "app/uSingleRun.h"

#include "platform/Exceptions.h"
#include "platform/SharedMemory.h"
#include "platform/SystemInfo.h"
#include "platform/Windows.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

TSingleRun* SingleRun = nullptr;

namespace {
// Two 32-bit window handles: the application window at offset 0, the main window at offset 4.
constexpr size_t kPublicationSize = 8;

// Little-endian read; at + 3 must lie inside b, e.g. bytes 2,1,0,0 give 258.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Least significant byte first, the inverse of Get32, so writer and reader agree on any host byte
// order.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
} // namespace

std::string ShowSignalFolder()
{
    try {
        return platform::System().RuntimeFolder();
    } catch (const std::exception&) {
        // The stand-in's name is taken by someone else: a folder inside the
        // user's own home cannot be.
    }
    try {
        return platform::System().StateFolder();
    } catch (const std::exception&) {
        // Both folders refused: callers take the empty result as no folder.
        return "";
    }
}

void ReleaseShowSignalFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    const char* session = std::getenv("XDG_RUNTIME_DIR");
    // The folder is compared with its trailing delimiter because signal folders end with one.
    if (session && *session == '/' && platform::IncludeTrailingPathDelimiter(session) == folder)
        return; // the session's, not ours
    rmdir(folder.c_str()); // only an empty folder goes
}

std::string ShowSignalPath(const std::string& tempDir, const std::string& title)
{
    // No separator is added, e.g. "/tmp/v/" and "Vantorel" give "/tmp/v/showVantorel.dat".
    return tempDir + "show" + title + ".dat";
}

void WriteShowSignal(const std::string& tempDir, const std::string& title)
{
    const std::string path = ShowSignalPath(tempDir, title);
    // O_NOFOLLOW refuses a symbolic link at the path, O_TRUNC empties a signal left earlier, and
    // mode 0600 limits it to this user.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw EInOutError(errno, path);
    // Only the file's existence matters, so nothing is written.
    close(fd);
}

TSingleRun::TSingleRun(const std::string& name) : name_(name) {}

TSingleRun::~TSingleRun() { UnregisterInstance(); }

bool TSingleRun::ActivateRunningInstance()
{
    platform::ISharedMemory& memory = platform::SharedMemory();
    auto handle = memory.Open(name_);
    // No block under this name means no earlier instance.
    if (!handle)
        return false;
    // Closes the mapping on every return and on the exceptions thrown below.
    struct Closer {
        platform::ISharedMemory& memory;
        platform::MappingHandle handle;
        ~Closer() { memory.Close(handle); }
    } closer{memory, *handle};
    auto bytes = memory.Read(*handle, kPublicationSize);
    if (!bytes)
        return false;
    const platform::WindowHandle appWindow = Get32(*bytes, 0), mainWindow = Get32(*bytes, 4);
    platform::IWindows& windows = platform::Windows();
    // A block left behind by windows that are gone counts as no instance, so this start carries
    // on.
    if (!windows.IsWindow(appWindow) || !windows.IsWindow(mainWindow))
        return false;
    if (windows.IsMinimised(appWindow))
        windows.RestoreFromMinimised(appWindow);
    if (windows.IsMinimised(mainWindow))
        windows.RestoreFromMinimised(mainWindow);
    windows.BringToFront(mainWindow);
    // A window hidden in the notification area is brought back by the
    // running instance itself when it finds this signal.
    const std::string folder = ShowSignalFolder();
    // By now the window is already raised; the exception only reports that no signal could be
    // left.
    if (folder.empty())
        throw EInOutError(ENOENT, "the folder of the show signal");
    // The title must match the receiver's caption, which its poll passes to ShowSignalPath.
    WriteShowSignal(folder, "Vantorel");
    return true;
}

void TSingleRun::RegisterInstance(uint64_t mainWindow)
{
    // Repeated calls change nothing once published.
    if (registered_)
        return;
    platform::ISharedMemory& memory = platform::SharedMemory();
    auto handle = memory.Create(name_, kPublicationSize);
    // When the block cannot be made, the instance stays unpublished without an error.
    if (!handle)
        return;
    mapping_ = *handle;
    // The toolkit has no separate application window: the main window
    // stands in at both places.
    std::vector<uint8_t> bytes(kPublicationSize);
    Put32(bytes, 0, uint32_t(mainWindow));
    Put32(bytes, 4, uint32_t(mainWindow));
    if (!memory.Write(*handle, bytes)) {
        // A failed write closes the block, so no half-written publication remains.
        UnregisterInstance();
        return;
    }
    registered_ = true;
}

void TSingleRun::UnregisterInstance()
{
    // A zero mapping means nothing is open.
    if (!mapping_)
        return;
    platform::SharedMemory().Close(mapping_);
    mapping_ = 0;
    registered_ = false;
}
