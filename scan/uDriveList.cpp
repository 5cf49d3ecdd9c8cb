/*
 * Asks the platform's drive service about each mounted root and keeps only the fixed drives whose
 * file system can be read, giving each one list item with its shown name, icon index, file system,
 * media kind and sizes. The helpers turn a failed or padded query into empty text or zeros, so
 * BuildDriveList needs no checks of its own.
 */
#include "scan/uDriveList.h"

#include "core/uFormat.h"
#include "platform/Drives.h"

#include <algorithm>

using namespace platform;

std::string TrimText(const std::string& text)
{
    size_t b = 0, e = text.size();
    // Every byte up to the space character counts as a blank, so control characters go too; the
    // unsigned cast keeps UTF-8 bytes above 0x7F from being stripped.
    while (b < e && (unsigned char)text[b] <= ' ')
        ++b;
    while (e > b && (unsigned char)text[e - 1] <= ' ')
        --e;
    return text.substr(b, e - b);
}

const SystemImageList* GetSystemImageList(int32_t sizeClass)
{
    return Drives().IconList(sizeClass);
}

std::string GetVolumeFileSystem(const std::string& root)
{
    std::string label, fs;
    if (!Drives().FileSystemOf(root, &label, &fs))
        return "";
    // Cut at the first NUL, which drops the zero padding of a buffer; with no NUL, find gives npos
    // and the whole name stays.
    return fs.substr(0, fs.find('\0'));
}

void GetDriveSpace(const std::string& root, int64_t& total, int64_t& freeAvailable)
{
    uint64_t avail = 0, all = 0, allFree = 0;
    if (!Drives().Space(root, &avail, &all, &allFree)) {
        total = freeAvailable = 0;
        return;
    }
    total = int64_t(all);
    freeAvailable = int64_t(avail);
}

void BuildDriveList(TDriveList& list, int32_t& count)
{
    count = 0;
    list.clear();

    IDrives& drives = Drives();
    for (const std::string& root : drives.MountedRoots()) {
        if (drives.DriveKind(root) != kDriveFixed)
            continue;
        std::string displayName;
        int iconIndex = 0;
        drives.ShownName(root, &displayName, &iconIndex);
        const std::string fileSystem = TrimText(GetVolumeFileSystem(root));
        // count grows only after this test, so it always equals the list's size.
        if (fileSystem.empty())
            continue;
        ++count;
        list.resize(size_t(count));
        TDriveListItem& item = list.back();
        item.DisplayName = TrimText(displayName);
        // A drive the shell gives no name is shown by its root.
        if (item.DisplayName.empty())
            item.DisplayName = root;
        item.RootPath = root;
        item.IconIndex = iconIndex;
        item.AnalysisTotal = 0;
        item.FragmentedFiles = 0;
        item.Fragments = 0;
        item.Selected = true;
        item.CheckState = kCheckStateNormal;
        item.FileSystem = fileSystem;
        const DriveMedia media = drives.MediaOf(root);
        item.SolidState = media.solidState;
        item.TrimSupported = media.Discards();

        // Free share: 1 of 8 bytes free gives 12.5, which rounds half to even to 12 and is then
        // clamped to 0..100.
        int64_t total = 0, freeAvailable = 0;
        GetDriveSpace(root, total, freeAvailable);
        item.TotalSizeText = FormatSize(total);
        item.FreeSizeText = FormatSize(freeAvailable);
        // A size that cannot be read shows as 0 Bytes with no free space.
        item.FreePercent = total > 0 ? uint8_t(std::clamp<int64_t>(
                                           RoundHalfEven((long double)freeAvailable / total * 100), 0, 100))
                                     : 0;
    }
}
