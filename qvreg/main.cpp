// qvReg: the partner tool.

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <exception>

#include "app/main_window.h"
#include "app/quit_signals.h"
#include "app/ui_services.h"
#include "console/main_frame.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Task bars match the window to its menu entry (Wayland's app id) and show this icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.qvreg"));
    QIcon shipped;
    for (int size : {16, 32, 48, 64, 128, 256})
        shipped.addFile(QStringLiteral(":/icons/qvreg-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("qvreg"), shipped));
    app::InstallChineseTranslations();
    std::string error;
    if (!app::LoadProgramSettings(QApplication::applicationDirPath().toStdString(), error)) {
        std::fprintf(stderr, "qvReg: %s\n", error.c_str());
        // Headless runs have nobody to close the box.
        if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
            app::ShowPrompt(1, QStringLiteral("配置文件有误：") + QString::fromStdString(error));
        }
        return 1;
    }
    console::InstallConsole();
    app::WatchQuitRequests(&application);
    try {
        app::TfrmMain* window = app::CreateMainWindows();
        window->showMaximized();
        const int rc = QApplication::exec();
        app::DestroyMainWindows();
        return rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvReg: %s\n", e.what());
        return 1;
    }
}
