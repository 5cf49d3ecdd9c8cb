// The drive rows' menu on the progress and results lists, and the drive map
// and fragmented-files windows it opens, one of each per drive.

#include "ui/uMainForm.h"

#include "scan/uScanThread.h"
#include "toolkit/Grids.h"
#include "ui/uInsightForms.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>

// Watches the two progress lists and the results list for context-menu events, works out which
// drive the clicked or selected row shows, and offers a menu that opens that drive's map or
// fragmented-files window through TMainForm. The windows live in two maps keyed by drive index.
// Each window is built on its first request and kept, so a later request brings back the same
// window. TMainForm holds this object in InsightWindows, and AttachDriveMenus must run first:
// until then ShowDriveMap and ShowFragmentedFiles return early and the window lookups give null.
struct TInsightWindows : QObject {
    // Set by AttachDriveMenus; the menu's choices are forwarded to it.
    TMainForm* form = nullptr;
    // The grids this object filters; both a grid and its viewport are matched, as either may
    // receive the event.
    std::vector<TStringGrid*> grids;
    // Keyed by the same drive index that DriveAt returns, a position in the form's DriveList.
    std::map<int32_t, std::unique_ptr<TDriveMapForm>> maps;
    std::map<int32_t, std::unique_ptr<TFragmentedFilesForm>> files;

    // The drive of the grid's row at a point of it (the selected row for the
    // keyboard), or -1.
    int32_t DriveAt(TStringGrid* grid, QContextMenuEvent* e, QWidget* target) const
    {
        // For the keyboard the current row stands; a mouse event replaces it with the row under
        // the pointer.
        int row = grid->Row();
        if (e->reason() != QContextMenuEvent::Keyboard) {
            // The event position is in the coordinates of the widget the filter saw, grid or
            // viewport, so it is mapped into the viewport's coordinates before the cell lookup.
            const QPoint p = grid->viewport()->mapFrom(target, e->pos());
            int col = 0;
            // A click outside any cell gives no drive and so no menu.
            if (!grid->MouseToCell(p.x(), p.y(), col, row))
                return -1;
            // The selection follows the click, so the menu acts on the row that is highlighted.
            grid->SetRow(row);
        }
        // A grid whose Tag is 0 offers no menu; the row is range-checked before the object of its
        // column 0 is read.
        if (grid->Tag == 0 || row < 0 || row >= grid->RowCount())
            return -1;
        const std::intptr_t d = grid->Object(0, row);
        // The stored object is taken as a drive index and kept only if it lies in
        // 0..DriveListSize()-1; with 3 drives, 2 passes while 3 and -1 give -1.
        return d >= 0 && size_t(d) < form->DriveListSize() ? int32_t(d) : -1;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Every other event type goes on to the grid unchanged.
        if (event->type() != QEvent::ContextMenu)
            return false;
        for (TStringGrid* grid : grids) {
            // Skips grids that are not the watched widget, by itself or through its viewport.
            if (watched != grid && watched != grid->viewport())
                continue;
            auto* e = static_cast<QContextMenuEvent*>(event);
            const int32_t drive = DriveAt(grid, e, static_cast<QWidget*>(watched));
            // The event is consumed even when no drive is found, so nothing else handles it.
            if (drive < 0)
                return true;
            // The menu runs modally here; the action it returns is compared with the two entries
            // to pick the window.
            QMenu menu(grid);
            QAction* map = menu.addAction(QStringLiteral("Show drive map"));
            QAction* list = menu.addAction(QStringLiteral("Show fragmented files"));
            // A keyboard menu opens at the centre of the selected row's first cell; a mouse menu
            // opens at the pointer.
            const QPoint at = e->reason() == QContextMenuEvent::Keyboard
                                  ? grid->mapToGlobal(grid->CellRect(0, grid->Row()).center())
                                  : e->globalPos();
            QAction* chosen = menu.exec(at);
            if (chosen == map)
                form->ShowDriveMap(drive);
            else if (chosen == list)
                form->ShowFragmentedFiles(drive);
            // The first matching grid handles the event; the rest are not checked.
            return true;
        }
        return false;
    }
};

void TMainForm::AttachDriveMenus()
{
    // Builds the filter object that ShowDriveMap, ShowFragmentedFiles and the window lookups
    // depend on.
    InsightWindows = std::make_shared<TInsightWindows>();
    InsightWindows->form = this;
    for (TStringGrid* grid : {ts5sgGuidList, ts7sgGuidList, ts6sgScanResult}) {
        // A grid not yet created is skipped.
        if (!grid)
            continue;
        InsightWindows->grids.push_back(grid);
        // Focusable, so that the Menu key reaches the list.
        grid->setFocusPolicy(Qt::StrongFocus);
        // Both the grid and its viewport are filtered, matching the check in eventFilter.
        grid->installEventFilter(InsightWindows.get());
        grid->viewport()->installEventFilter(InsightWindows.get());
    }
}

size_t TMainForm::DriveListSize() const { return DriveList.size(); }

void TMainForm::ShowDriveMap(int32_t drive)
{
    // Does nothing before AttachDriveMenus or for a drive outside DriveList.
    if (!InsightWindows || drive < 0 || size_t(drive) >= DriveList.size())
        return;
    // operator[] makes an empty slot on first use, which the next line fills; later calls find the
    // window already built.
    auto& window = InsightWindows->maps[drive];
    if (!window)
        window = std::make_unique<TDriveMapForm>(DriveList[size_t(drive)]);
    // Shown, raised and activated, so a window already open behind others comes to the front.
    window->show();
    window->raise();
    window->activateWindow();
}

void TMainForm::ShowFragmentedFiles(int32_t drive)
{
    if (!InsightWindows || drive < 0 || size_t(drive) >= DriveList.size())
        return;
    auto& window = InsightWindows->files[drive];
    if (!window) {
        window = std::make_unique<TFragmentedFilesForm>(DriveList[size_t(drive)], drive);
        // The raw pointer lets Confirm parent its question box on this window without touching the
        // unique_ptr.
        TFragmentedFilesForm* w = window.get();
        // The window's defragmentation requests go through TMainForm::StartFileDefrag, which
        // refuses while another pass runs.
        window->StartFileDefrag = [this](int32_t d, const std::vector<std::string>& files, IProgressView* view,
                                         std::function<void(const std::map<std::string, std::string>&)> done) {
            return StartFileDefrag(d, files, view, std::move(done));
        };
        // Asks with a Yes/No box titled like the window; true only for Yes.
        window->Confirm = [w](const QString& question) {
            return QMessageBox::question(w, w->windowTitle(), question) == QMessageBox::Yes;
        };
    }
    window->show();
    window->raise();
    window->activateWindow();
}

bool TMainForm::StartFileDefrag(int32_t drive, const std::vector<std::string>& files, IProgressView* view,
                                std::function<void(const std::map<std::string, std::string>&)> done)
{
    // One pass at a time: a scan or Fix blocks this, and this blocks them.
    if (ScanThread || Closing || drive < 0 || size_t(drive) >= DriveList.size() || files.empty())
        return false;
    // The new thread becomes ScanThread at once, which blocks scans, Fix and other file passes
    // until OnTerminate clears it.
    auto* thread = new TScanThread;
    ScanThread = thread;
    thread->Priority = TThreadPriority::tpNormal;
    thread->FreeOnTerminate = true;
    // Mode "f" with Files and FilesDrive sets up a pass over the listed files of one drive, beside
    // the "a" and "d" modes StartScanThread uses.
    thread->Mode = "f";
    thread->Files = files;
    thread->FilesDrive = drive;
    // Progress goes to the caller's view, not to the main window's pages.
    thread->View = view;
    thread->DriveList = &DriveList;
    thread->Settings = &Settings;
    thread->OnTerminate = [this, thread, done](QObject*) {
        if (thread->TakeFatalException())
            std::fprintf(stderr, "vantorel: the pass ended early: %s\n", thread->FatalMessage().c_str());
        // The outcomes are copied out of the thread before ScanThread is cleared and done runs.
        const std::map<std::string, std::string> outcomes = thread->FileOutcomes;
        ScanThread = nullptr;
        // done is skipped while the form is closing, and when the caller gave none.
        if (!Closing && done)
            done(outcomes);
    };
    thread->Start();
    return true;
}

// Null before AttachDriveMenus and for a drive whose map window was never opened.
QWidget* TMainForm::DriveMapWindow(int32_t drive) const
{
    if (!InsightWindows)
        return nullptr;
    const auto it = InsightWindows->maps.find(drive);
    return it == InsightWindows->maps.end() ? nullptr : it->second.get();
}

// Null before AttachDriveMenus and for a drive whose fragmented-files window was never opened.
QWidget* TMainForm::FragmentedFilesWindow(int32_t drive) const
{
    if (!InsightWindows)
        return nullptr;
    const auto it = InsightWindows->files.find(drive);
    return it == InsightWindows->files.end() ? nullptr : it->second.get();
}
