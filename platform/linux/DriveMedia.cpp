#include "platform/linux/DriveMedia.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::media {
namespace {

// The first line of a small sysfs file; false when it cannot be read.
bool ReadFlag(const std::string& path, std::string* value)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char buffer[64];
    ssize_t n;
    do
        n = read(fd, buffer, sizeof buffer - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    *value = buffer;
    value->erase(value->find_last_not_of(" \n") + 1);
    return !value->empty();
}

// A whole decimal number; false for anything else.
bool ReadNumber(const std::string& path, uint64_t* number)
{
    std::string text;
    if (!ReadFlag(path, &text) || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    *number = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

} // namespace

DriveMedia ReadMedia(unsigned major, unsigned minor, const std::string& sysfsRoot)
{
    DriveMedia media;
    const std::string device = sysfsRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    struct stat st {};
    // A partition has no queue of its own: its disk, the folder above, has.
    const std::string queue =
        device + (stat((device + "/partition").c_str(), &st) == 0 ? "/../queue/" : "/queue/");
    std::string rotational;
    // Rotating, or it cannot be told: a hard disk.
    media.solidState = ReadFlag(queue + "rotational", &rotational) && rotational == "0";
    uint64_t maxBytes = 0, granularity = 0;
    if (ReadNumber(queue + "discard_max_bytes", &maxBytes) && maxBytes > 0) {
        media.discardMaxBytes = maxBytes;
        if (ReadNumber(queue + "discard_granularity", &granularity))
            media.discardGranularity = granularity;
    }
    return media;
}

void DeviceOf(const mounts::Mount& mount, unsigned* major, unsigned* minor)
{
    *major = mount.major;
    *minor = mount.minor;
    struct stat st {};
    if (!mount.source.empty() && stat(mount.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        *major = ::major(st.st_rdev);
        *minor = ::minor(st.st_rdev);
    }
}

DriveMedia MediaOfMount(const mounts::Mount& mount, const std::string& sysfsRoot)
{
    unsigned major = 0, minor = 0;
    DeviceOf(mount, &major, &minor);
    return ReadMedia(major, minor, sysfsRoot);
}

} // namespace platform::media
