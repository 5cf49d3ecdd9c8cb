#pragma once
// Records shared by the drive list, the scan worker and the pages.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// A 64-bit counter written by the scan worker and read by the main thread:
// always stored and loaded whole, never torn.
class TAtomicInt64 {
public:
    TAtomicInt64(int64_t v = 0) : v_(v) {}
    TAtomicInt64(const TAtomicInt64& o) : v_(o.Load()) {}
    TAtomicInt64& operator=(const TAtomicInt64& o)
    {
        Store(o.Load());
        return *this;
    }
    TAtomicInt64& operator=(int64_t v)
    {
        Store(v);
        return *this;
    }
    operator int64_t() const { return Load(); }
    int64_t Load() const { return v_.load(std::memory_order_relaxed); }
    void Store(int64_t v) { v_.store(v, std::memory_order_relaxed); }

private:
    std::atomic<int64_t> v_;
};

// One listed drive. The display fields never change after the list is built.
struct TDriveListItem {
    std::string RootPath;
    std::string DisplayName;
    std::string FileSystem;
    std::string TotalSizeText;
    std::string FreeSizeText;
    uint8_t FreePercent = 0;
    int32_t IconIndex = 0;
    // The drive's device does not rotate (a solid-state drive), and whether
    // it accepts discards; from the platform, when the list is built.
    bool SolidState = false;
    bool TrimSupported = false;
    TAtomicInt64 AnalysisTotal;
    TAtomicInt64 FragmentedFiles;
    TAtomicInt64 DefragFragmentedFiles;
    TAtomicInt64 Fragments;
    // The drive's last defragmentation pass ran to its end: the engine
    // finished without error and was not stopped. Written by the worker,
    // read after the pass.
    bool DefragFinished = false;
    // What the last Fix did in place of moving files (a solid-state drive):
    // the engine's trim outcome (kTrimNone when it defragmented) and the
    // bytes of free space trimmed. Written by the worker, read after the pass.
    int32_t TrimOutcome = 0;
    TAtomicInt64 TrimmedBytes;
    bool Selected = false;
    uint8_t CheckState = 0;
};

using TDriveList = std::vector<TDriveListItem>;

// Files the drive's last defragmentation pass made whole: those the analysis
// found fragmented less those still fragmented after the pass, within
// [0, found]; 0 for a pass that did not finish or that trimmed instead.
inline int64_t FilesFixed(const TDriveListItem& drive)
{
    // A trimmed drive keeps its files where they are.
    if (!drive.DefragFinished || drive.TrimOutcome != 0)
        return 0;
    const int64_t found = drive.FragmentedFiles.Load();
    const int64_t fixed = found - drive.DefragFragmentedFiles.Load();
    return fixed < 0 ? 0 : fixed > found ? (found < 0 ? 0 : found) : fixed;
}

constexpr uint8_t kCheckStateNormal = 4;
constexpr uint8_t kCheckStatePressed = 2;
