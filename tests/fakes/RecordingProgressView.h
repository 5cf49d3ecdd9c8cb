#pragma once
// A progress view that records what the scan worker shows, call by call, as
// one text each ("caption Disk / in progress:", "cell 1 7", "gauge 25"), and
// measures texts as a label of DetailPixels pixels whose font is 7 pixels
// per character. The queries are answered from what was recorded.

#include "scan/uProgressView.h"

#include <string>
#include <vector>

class RecordingProgressView : public IProgressView {
public:
    std::vector<std::string> Calls;
    int DetailPixels = 690;

    int RowsAdded() const override { return rows_; }
    void ClearRows() override
    {
        rows_ = 0;
        Calls.push_back("clear rows");
    }
    void AddRow(int32_t driveIndex) override
    {
        ++rows_;
        Calls.push_back("add row " + std::to_string(driveIndex));
    }
    void SetLastRowText(int column, const std::string& text) override
    {
        Calls.push_back("cell " + std::to_string(column) + " " + text);
    }
    void SelectLastRow() override { Calls.push_back("select last row"); }
    void InvalidateRows() override { Calls.push_back("repaint"); }
    void SetCaption(const std::string& text) override { Calls.push_back("caption " + text); }
    void SetDetail(const std::string& text) override { Calls.push_back("detail " + text); }
    int DetailWidth() const override { return DetailPixels; }
    int DetailTextWidth(const std::string& text) const override { return int(text.size()) * 7; }
    int GaugeProgress() const override { return gauge_; }
    void SetGaugeProgress(int value) override
    {
        gauge_ = value;
        Calls.push_back("gauge " + std::to_string(value));
    }
    void SetGaugeMax(int value) override { Calls.push_back("gauge max " + std::to_string(value)); }

private:
    int rows_ = 0;
    int gauge_ = 0;
};
