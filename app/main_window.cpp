#include "app/main_window.h"

#include <QFont>
#include <QScreen>

#include "app/frame_switcher.h"
#include "app/login_frame.h"
#include "app/startup_trace.h"
#include "app/ui_services.h"
#include "app/waiting.h"
#include "service/settings.h"

namespace app {
namespace {

std::function<void()>& Launcher() {
    static std::function<void()> launcher;
    return launcher;
}

}  // namespace

TfrmMain*& frmMain() {
    static TfrmMain* window = nullptr;
    return window;
}

QPointer<TfamLogin>& famLogin() {
    static QPointer<TfamLogin> frame;
    return frame;
}

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("合作伙伴工具"));
    QFont f(QStringLiteral("Tahoma"));
    // 11 pixels at 96 dpi; in points, so that the desktop's font scale reaches every text.
    f.setPointSizeF(8.25);
    setFont(f);
    host_ = new QWidget(this);
    host_->setObjectName(QStringLiteral("frmMainClient"));
    setCentralWidget(host_);
    resize(1366, 768);
    KeepMinimumOnScreen();
}

void TfrmMain::KeepMinimumOnScreen() {
    // Below this the console's tool rows no longer fit beside its summary panel; a screen
    // smaller than that (1366×768 at 1.5 scale) bounds it, or 关闭系统 would be off-screen.
    // The window manager's frame counts too; it is known once the window is on the screen.
    QSize least = kMinimumSize;
    if (const QScreen* shown = screen()) {
        const QSize frame = frameGeometry().size() - geometry().size();
        least = least.boundedTo(shown->availableSize() - frame);
    }
    if (least != minimumSize()) setMinimumSize(least);
}

bool TfrmMain::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ScreenChangeInternal:
            KeepMinimumOnScreen();
            break;
        default:
            break;
    }
    return QMainWindow::event(event);
}

void TfrmMain::FormCreate() {
    SetProgramDateTimeFormats();
    if (ShowFrame(famLogin(), host_)) famLogin()->famLogin_Int();
}

void TfrmMain::p_cxGridRowNo(QWidget* sender, QPainter& canvas, const IndicatorCell& cell,
                             bool& done) {
    app::p_cxGridRowNo(sender, canvas, cell, done);
}

void SetConsoleLauncher(std::function<void()> launcher) {
    Launcher() = std::move(launcher);
}

void LaunchConsole() {
    if (Launcher()) Launcher()();
}

TfrmMain* CreateMainWindows() {
    TraceMilestone("windows_creating");
    auto* window = new TfrmMain();
    frmMain() = window;
    window->FormCreate();
    try {
        frmWaiting() = new TfrmWaiting(window);
    } catch (...) {
        DestroyMainWindows();
        throw;
    }
    frmWaitingBackGround() = new TfrmWaitingBackGround(window);
    return window;
}

void DestroyMainWindows() {
    delete frmMain();
    frmMain() = nullptr;
    frmWaiting() = nullptr;
    frmWaitingBackGround() = nullptr;
    CurrentFrame() = nullptr;
}

bool LoadProgramSettings(const std::string& programDir, std::string& error) {
    service::SettingsResult loaded = service::LoadSettings(programDir);
    if (!loaded.ok) {
        error = loaded.error;
        return false;
    }
    service::ApplySettings(loaded.settings);
    return true;
}

}  // namespace app
