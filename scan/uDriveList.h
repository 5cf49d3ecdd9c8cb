#pragma once
// Builds the list of fixed drives that carry a file system, in the order the
// system lists their roots. Main thread, once at start-up. Each drive names
// its icon by its index in the system image lists (GetSystemImageList),
// which the windows attach to their icon lists.

#include "scan/uTypes.h"

#include <cstdint>
#include <string>

namespace platform { struct SystemImageList; }

// Empties and refills list and sets count.
void BuildDriveList(TDriveList& list, int32_t& count);

// Size class 0: the 32-pixel icons, 2: the 48-pixel icons; null when the
// system has none.
const platform::SystemImageList* GetSystemImageList(int32_t sizeClass);
// Empty text when the volume cannot be queried.
std::string GetVolumeFileSystem(const std::string& root);
// Both 0 when the space cannot be queried.
void GetDriveSpace(const std::string& root, int64_t& total, int64_t& freeAvailable);
// Without leading and trailing blanks and control characters.
std::string TrimText(const std::string& text);
