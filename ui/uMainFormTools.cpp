// The companion tools page: two blocks, each with a button that brings the
// tool forward, starts it, or fetches and installs it on a worker.

#include "ui/uMainForm.h"

#include "ui/uControls.h"
#include "ui/uSecondaryForms.h"

#include "app/uResources.h"
#include "app/uSingleRun.h"
#include "controls/cm_LSVGauges.h"
#include "net/uDownToolThread.h"
#include "toolkit/Application.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/Image.h"
#include "toolkit/StdCtrls.h"

#include <memory>
#include <utility>

namespace {

// Fixed description of one companion tool. StartToolThread copies its fields onto a new worker,
// and entry tool - 1 belongs to tool number tool.
struct TToolInfo {
    const char* name; // also the caption of the tool's main window
    // Used twice: as the worker's ToolExe and as the file name of the download target in
    // SysVars.TempDir.
    const char* exe;
    // Appended to ToolConfig().DownloadSite to form the worker's Url.
    const char* downloadPath;
    const char* productCode; // the tool's uninstall entry
    // Passed on as the worker's ElevatedLaunch; only the second tool sets it.
    bool elevatedLaunch;
};

// Entry 0 is tool 1 (the upper block, first button) and entry 1 is tool 2 (the lower block).
const TToolInfo kTools[2] = {
    {"Helvorin", "Helvorin.exe", "/downloads/hlv/from_vnt/Helvorin.exe", "{6F1C2A4E-3B7D-4E8A-9C21-5D0F7A9B3E11}",
     false},
    {"Ostrakane", "Ostrakane.exe", "/downloads/osk/from_vnt/Ostrakane.exe", "{A83D5B20-7C4F-4B19-8E6A-2F9C1D4E7B53}",
     true},
};

// Text colour of every label NewToolLabel creates.
const QColor kPageText(0x1E, 0x1E, 0x1E);

// Builds a label with a fixed box of w by h, with the given font family, wrapping and alignment. A
// caller that wants the label to grow switches auto size back on afterwards.
TLabel* NewToolLabel(QWidget* parent, int x, int y, int w, int h, const QString& caption, const QString& family,
                     int pixelSize, bool wrap, TAlignment alignment)
{
    TLabel* lb = NewLabel(parent, x, y, caption, pixelSize, false, kPageText);
    lb->SetFont(MakeFont(family, pixelSize, false));
    // Auto size goes off before SetBounds, so the box keeps the given size instead of the size of
    // the text.
    lb->SetAutoSize(false);
    lb->SetWordWrap(wrap);
    lb->SetAlignment(alignment);
    lb->SetBounds(x, y, w, h);
    return lb;
}

} // namespace

// Holds plain pointers to the four controls of one tool block, which are created with the tools
// page as their parent. The worker drives the block through this view.
TToolBlockView::TToolBlockView(TLabel* status, TLabel* speed, TLSVGauge* gauge, TImage* button)
    : status_(status), speed_(speed), gauge_(gauge), button_(button)
{
}

// While a tool is fetched, the button is hidden so the block cannot be clicked again;
// StartToolThread's check on the field guards the same case.
void TToolBlockView::ShowFetch()
{
    status_->setVisible(true);
    speed_->setVisible(true);
    gauge_->setVisible(true);
    button_->SetVisible(false);
}

// The reverse of ShowFetch; ToolThreadDone calls it when the worker ends.
void TToolBlockView::ShowIdle()
{
    status_->setVisible(false);
    speed_->setVisible(false);
    gauge_->setVisible(false);
    button_->SetVisible(true);
}

void TToolBlockView::SetGauge(int32_t maxValue, int32_t progress)
{
    gauge_->SetMaxValue(maxValue);
    gauge_->SetProgress(progress);
}

void TToolBlockView::SetStatus(const std::string& text) { status_->SetCaption(QString::fromStdString(text)); }

void TToolBlockView::SetSpeed(const std::string& text) { speed_->SetCaption(QString::fromStdString(text)); }

// Asks through the shared message window. It answers false while InfoForm does not exist yet.
// Retry and OK both give mrOk, so both count as yes.
bool TMessageWindowQuestion::Ask(const std::string& question)
{
    if (!InfoForm)
        return false;
    InfoForm->MessageText = QString::fromStdString(question);
    return InfoForm->ShowModal() == mrOk;
}

// With no Application the box gets an empty title.
void TMessageWindowQuestion::Tell(const std::string& text)
{
    ShowMessageBox(QString::fromStdString(text), Application ? Application->Title : QString(), MB_OK);
}

// Builds the tools page into the form's fields. Then it wraps each block's controls in a view and
// hooks the buttons. The background is created first, so every later child is stacked above it.
void TMainForm::CreateToolsPage()
{
    ts3ImBackground = NewImage(TabSheet3, 0, 0, 720, 372);
    LoadGifResource(QStringLiteral("bg_freescans_ts3"), ts3ImBackground);

    // The two blocks share one layout; the second lies 185 pixels lower.
    struct Block {
        // The members are references to the form's fields: assigning b.picture stores the new
        // control in Image15 or Image8.
        TImage *&picture, *&heading;
        TLabel*& description;
        TImage*& button;
        TLabel *&status, *&speed;
        TLSVGauge*& gauge;
        const char *pictureName, *headingName;
        QSize headingSize;
        QString text;
        // descriptionHeight follows the length of the text (74 or 54). speedLeft is the x of the
        // speed label and also bounds the status label's width.
        int descriptionHeight, speedLeft;
    } blocks[] = {
        {Image15, ts3HeadIm1, ts3Label11, ts3ImBtnFreeScans1, ts3Label12, ts3Label13, ts3DownProg1, "tool1_box",
         "tool1_head", {191, 21},
         QStringLiteral("Helvorin looks for outdated and missing device drivers, shows which of your devices need "
                        "an update and installs the right drivers for you."),
         74, 607},
        {Image8, ts3HeadIm2, ts3Label21, ts3ImBtnFreeScans2, ts3Label22, ts3Label23, ts3DownProg2, "tool2_box",
         "tool2_head", {160, 22},
         QStringLiteral("Ostrakane checks the system's configuration store for broken and leftover entries and "
                        "repairs them safely."),
         54, 608},
    };
    // The vertical offset of the current block: 0, then 185.
    int top = 0;
    for (Block& b : blocks) {
        b.picture = NewImage(TabSheet3, 15, top + 12, 100, 170);
        LoadPngResource(QString::fromLatin1(b.pictureName), b.picture);
        b.heading = NewImage(TabSheet3, 135, top + 14, b.headingSize.width(), b.headingSize.height());
        LoadPngResource(QString::fromLatin1(b.headingName), b.heading);
        b.description = NewToolLabel(TabSheet3, 135, top + 42, 528, b.descriptionHeight, b.text,
                                     QStringLiteral("Tahoma"), 15, true, taLeftJustify);
        b.button = NewImage(TabSheet3, 453, top + 115, 252, 52);
        SkinButton(b.button, QStringLiteral("btn_freescans"));
        // Named after the tool the button fetches (the first word of its text).
        b.button->SetKeyboardControl(QStringLiteral("Get ") + b.text.section(QLatin1Char(' '), 0, 0));
        // The status lines are longer than their place in the layout; they grow to the right.
        b.status = NewToolLabel(TabSheet3, 135, top + 125, 85, 16, QString(), QStringLiteral("Arial"), 13, false,
                                taLeftJustify);
        b.status->SetAutoSize(true);
        // First block: 607 - 135 - 4 = 468 pixels; second block: 608 - 135 - 4 = 469.
        b.status->SetMaxWidth(b.speedLeft - 135 - 4); // up to the speed on its right
        b.speed = NewToolLabel(TabSheet3, b.speedLeft, top + 125, 97, 16, QString(), QStringLiteral("Arial"), 13,
                               false, taRightJustify);
        // Spans x 135 to 705, the same right edge as the button (453 + 252).
        b.gauge = NewPercentGauge(TabSheet3, 135, top + 146, 570);
        b.gauge->setAccessibleName(QStringLiteral("Download progress"));
        // Status, speed and gauge stay hidden until ShowFetch.
        for (QWidget* hidden : {static_cast<QWidget*>(b.status), static_cast<QWidget*>(b.speed),
                                static_cast<QWidget*>(b.gauge)})
            hidden->setVisible(false);
        top += 185;
    }
    // Built after the loop, once the fields the loop filled hold their controls; index 0 serves
    // tool 1.
    ToolViews[0] = std::make_unique<TToolBlockView>(ts3Label12, ts3Label13, ts3DownProg1, ts3ImBtnFreeScans1);
    ToolViews[1] = std::make_unique<TToolBlockView>(ts3Label22, ts3Label23, ts3DownProg2, ts3ImBtnFreeScans2);
    // Lies at y 185, where the second block begins.
    Image7 = NewImage(TabSheet3, 26, 185, 670, 2);
    LoadGifResource(QStringLiteral("line_separator"), Image7);
    ts3ImBtnFreeScans1->OnClick = [this](QObject* s) { ts3ImBtnFreeScans1Click(s); };
    ts3ImBtnFreeScans2->OnClick = [this](QObject* s) { ts3ImBtnFreeScans2Click(s); };
}

void TMainForm::ts3ImBtnFreeScans1Click(QObject*) { StartToolThread(1); }

void TMainForm::ts3ImBtnFreeScans2Click(QObject*) { StartToolThread(2); }

// Precondition: tool is 1 or 2. The field is set only when a worker really starts, and it stays
// set until ToolThreadDone clears it.
void TMainForm::StartToolThread(int tool)
{
    // A reference, so the assignment at the end records the worker in ToolThread1 or ToolThread2.
    TDownToolThread*& field = tool == 1 ? ToolThread1 : ToolThread2;
    // The button is hidden while its tool is fetched; one worker per tool.
    if (field)
        return;
    const TToolInfo& info = kTools[tool - 1];
    // The unique_ptr owns the worker until it starts. On the early return below, the worker is
    // destroyed without ever running.
    auto thread = std::make_unique<TDownToolThread>();
    thread->Priority = TThreadPriority::tpNormal;
    thread->ToolName = info.name;
    thread->UninstallKey = info.productCode;
    thread->ToolExe = info.exe;
    thread->Title = info.name;
    // For example, DownloadSite followed by "/downloads/hlv/from_vnt/Helvorin.exe".
    thread->Url = ToolConfig().DownloadSite + info.downloadPath;
    thread->TargetFile = SysVars.TempDir + info.exe;
    thread->IsX86 = WindowsType.Architecture == "x86";
    thread->ElevatedLaunch = info.elevatedLaunch;
    thread->TempDir = SysVars.TempDir;
    thread->OwnWindow = platform::WindowHandle(winId());
    // Points into ToolViews, which lives as long as the form.
    thread->View = ToolViews[tool - 1].get();
    thread->Question = &ToolQuestion;
    thread->RaiseShowSignal = WriteShowSignal;
    // The worker then frees itself after OnTerminate; the form keeps only a raw pointer.
    thread->FreeOnTerminate = true;
    if (tool == 1)
        thread->OnTerminate = [this](QObject* s) { FreeScans1Done(s); };
    else
        thread->OnTerminate = [this](QObject* s) { FreeScans2Done(s); };
    // A tool that runs or is installed is brought forward; no worker is needed.
    if (thread->LaunchIfInstalled())
        return;
    // Ownership passes to the running thread itself; field now marks the tool as busy.
    field = thread.release();
    field->Start();
}

void TMainForm::FreeScans1Done(QObject*) { ToolThreadDone(1); }

void TMainForm::FreeScans2Done(QObject*) { ToolThreadDone(2); }

// Called from OnTerminate. It clears the field before anything else, then brings the tool forward
// and always restores the block's button.
void TMainForm::ToolThreadDone(int tool)
{
    // Takes the pointer and nulls the field in one step. After AbandonToolThreads it is already
    // null.
    TDownToolThread* thread = std::exchange(tool == 1 ? ToolThread1 : ToolThread2, nullptr);
    // The block returns to its button even when starting the tool fails.
    struct BackToIdle {
        TToolBlockView& view;
        ~BackToIdle() { view.ShowIdle(); }
    } idle{*ToolViews[tool - 1]};
    // Normally starts the tool just installed and brings it forward.
    if (thread)
        thread->LaunchIfInstalled();
}

// Tells each running worker to abandon its work and forgets it. A later ToolThreadDone then finds
// a null field and only restores the block.
void TMainForm::AbandonToolThreads()
{
    for (TDownToolThread** field : {&ToolThread1, &ToolThread2}) {
        if (*field)
            (*field)->Abandon();
        *field = nullptr;
    }
}
