#pragma once
// What the scan worker shows of a running pass, as the page that started it
// offers it: the progress grid (one row per drive begun, counted by the
// grid), the line naming the current operation, the line naming the current
// item, and the percentage gauge. The windows implement it over their
// controls; the worker calls it only on the main thread (inside Synchronize)
// and does not own it. Texts are UTF-8.

#include <cstdint>
#include <string>

class IProgressView {
public:
    virtual ~IProgressView() = default;

    // The grid: rows added by the worker since ClearRows (0: none yet).
    virtual int RowsAdded() const = 0;
    // One blank row with no drive, and no row counted.
    virtual void ClearRows() = 0;
    // Counts one row more and appends it, blank, with the drive's index in the
    // drive list as its object.
    virtual void AddRow(int32_t driveIndex) = 0;
    // The text of a column in the grid's last row.
    virtual void SetLastRowText(int column, const std::string& text) = 0;
    virtual void SelectLastRow() = 0;
    // Repaints the grid.
    virtual void InvalidateRows() = 0;

    // The operation line.
    virtual void SetCaption(const std::string& text) = 0;
    // The item line, its width and the width of a text in its font.
    virtual void SetDetail(const std::string& text) = 0;
    virtual int DetailWidth() const = 0;
    virtual int DetailTextWidth(const std::string& text) const = 0;

    // The gauge.
    virtual int GaugeProgress() const = 0;
    virtual void SetGaugeProgress(int value) = 0;
    virtual void SetGaugeMax(int value) = 0;
};
