#pragma once
// Two windows that look inside a drive, opened from a drive's row in the
// progress and results lists: the drive map (its blocks as cells coloured
// by what most of each holds, live while a Fix moves files) and the list of
// its fragmented files, from which chosen files are defragmented alone.
// Both read what the scan worker published (scan/uDriveInsight.h), never the
// disk; both are resizable and remember their size. Main thread only.

#include "scan/uDriveInsight.h"
#include "scan/uProgressView.h"
#include "scan/uTypes.h"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class TMapCanvas;

// The colour of a cell state, and its name in the legend.
QColor MapStateColour(int32_t state);
QString MapStateText(int32_t state);

class TDriveMapForm : public QWidget {
public:
    TDriveMapForm(const TDriveListItem& drive);
    ~TDriveMapForm() override;

    // Takes what the worker published last, when it changed.
    void Refresh();
    // For tests: the cells as drawn, and the tooltip of the cell at a point
    // of the map.
    const std::vector<TMapCell>& Cells() const;
    QString CellToolTip(QPoint at) const;
    QString TotalsText() const;
    QWidget* Canvas() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::string root_;
    TMapCanvas* canvas_;
    QLabel* totals_;
    QLabel* source_;
    QTimer* poll_;
    uint64_t generation_ = 0;
    bool watching_ = false;
};

// Starts the defragmentation of chosen files of a drive; false when a pass
// runs already. done gets each file's outcome (raw path -> text).
using TStartFileDefrag = std::function<bool(int32_t drive, const std::vector<std::string>& files,
                                            IProgressView* view,
                                            std::function<void(const std::map<std::string, std::string>&)> done)>;
// Asks the user whether to go on; the text is the question.
using TConfirm = std::function<bool(const QString& question)>;

class TFragmentedFilesForm : public QWidget, public IProgressView {
public:
    TFragmentedFilesForm(const TDriveListItem& drive, int32_t driveIndex);
    ~TFragmentedFilesForm() override;

    void Refresh();
    // The rows shown (after the filter), the total line, the status line.
    QTreeWidget* List() const { return list_; }
    QLineEdit* Filter() const { return filter_; }
    QString TotalText() const;
    QString StatusText() const;
    QPushButton* DefragButton() const { return defrag_; }
    // Defragments the selected files (asks first on a solid-state drive).
    void DefragmentSelected();

    TStartFileDefrag StartFileDefrag;
    TConfirm Confirm;
    // Whether the drive is solid-state: unknown (nullopt) until the drive
    // record carries its media type.
    std::function<std::optional<bool>(const TDriveListItem&)> SolidState;
    // Opens a folder in the desktop's file manager.
    std::function<void(const QString& folder)> OpenFolder;

    // IProgressView: the pass shows its item and percentage here.
    int RowsAdded() const override { return rows_; }
    void ClearRows() override { rows_ = 0; }
    void AddRow(int32_t) override { ++rows_; }
    void SetLastRowText(int, const std::string&) override {}
    void SelectLastRow() override {}
    void InvalidateRows() override {}
    void SetCaption(const std::string&) override {}
    void SetDetail(const std::string& text) override;
    int DetailWidth() const override;
    int DetailTextWidth(const std::string& text) const override;
    int GaugeProgress() const override;
    void SetGaugeProgress(int value) override;
    void SetGaugeMax(int value) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ApplyFilter();
    void Finished(const std::map<std::string, std::string>& outcomes);

    TDriveListItem drive_;
    int32_t driveIndex_;
    QLineEdit* filter_;
    QTreeWidget* list_;
    QLabel* total_;
    QLabel* status_;
    QProgressBar* progress_;
    QPushButton* defrag_;
    QTimer* poll_;
    uint64_t generation_ = 0;
    int rows_ = 0;
    bool running_ = false;
    std::vector<std::string> requested_;
};

// The window's size from the last run, kept by name in the program's settings
// store (core/uSettings.h); a missing, malformed or too small size gives the
// fallback.
void RestoreWindowSize(QWidget* window, const char* name, QSize fallback);
void SaveWindowSize(const QWidget* window, const char* name);
