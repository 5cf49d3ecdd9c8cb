#pragma once
// The windows' side of the workers' interfaces: a progress page's grid,
// labels and gauge as the scan worker's progress view (defined in
// uMainFormViews.cpp), a companion tool's block as the download worker's
// view, and the message window as the question to the user (both in
// uMainFormTools.cpp). Each refers to controls it does not own; the window
// that owns the controls owns the view. Main thread only.

#include "scan/uProgressView.h"
#include "net/uDownToolView.h"

class TImage;
class TLabel;
class TLSVGauge;
class TStringGrid;

class TScanProgressView final : public IProgressView {
public:
    // The grid's Tag counts the rows added.
    TScanProgressView(TStringGrid* grid, TLabel* caption, TLabel* detail, TLSVGauge* gauge);

    int RowsAdded() const override;
    void ClearRows() override;
    void AddRow(int32_t driveIndex) override;
    void SetLastRowText(int column, const std::string& text) override;
    void SelectLastRow() override;
    void InvalidateRows() override;
    void SetCaption(const std::string& text) override;
    void SetDetail(const std::string& text) override;
    int DetailWidth() const override;
    int DetailTextWidth(const std::string& text) const override;
    int GaugeProgress() const override;
    void SetGaugeProgress(int value) override;
    void SetGaugeMax(int value) override;

private:
    TStringGrid* grid_;
    TLabel* caption_;
    TLabel* detail_;
    TLSVGauge* gauge_;
};

class TToolBlockView final : public IDownloadView {
public:
    TToolBlockView(TLabel* status, TLabel* speed, TLSVGauge* gauge, TImage* button);

    void ShowFetch() override;
    void SetGauge(int32_t maxValue, int32_t progress) override;
    void SetStatus(const std::string& text) override;
    void SetSpeed(const std::string& text) override;
    // Back to the button alone, when the fetch has ended.
    void ShowIdle();

private:
    TLabel* status_;
    TLabel* speed_;
    TLSVGauge* gauge_;
    TImage* button_;
};

// Asks through the message window (InfoForm): OK and Retry accept; tells
// through a plain message box under the application's title.
class TMessageWindowQuestion final : public IUserQuestion {
public:
    bool Ask(const std::string& question) override;
    void Tell(const std::string& text) override;
};
