// qvReg: the partner tool.

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <cstdio>
#include <exception>

#include "app/keychain_vault.h"
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "app/single_instance.h"
#include "app/state_store.h"
#include "app/ui_services.h"
#include "app/window_place.h"
#include "app/write_journal.h"
#include "console/main_frame.h"

namespace {

// --help and --version answer before any display is opened, so they work on a bare terminal.
// Returns an exit status when the program should end now.
std::optional<int> AnswerCommandLine(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "qvReg, the partner console: merchants, stores and payment accounts of the cloud "
        "point-of-sale service. Settings: qvreg.ini beside the program, in "
        "$XDG_CONFIG_HOME/qvreg/ or in /etc/qvreg/; remembered state: "
        "$XDG_CONFIG_HOME/qvreg/state.ini."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // Qt's own options (-platform, -style, ...) are the application's business.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.parse(arguments);
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Without an application object the parser cannot know the program's name.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("qvReg"));
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("qvReg %s\n", QVREG_VERSION);
        return 0;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> done = AnswerCommandLine(argc, argv)) return *done;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qvReg"));
    QApplication::setApplicationVersion(QStringLiteral(QVREG_VERSION));
    app::SingleInstance instance;
    if (instance.AskRunningToShow()) return 0;
    if (!instance.Listen() && instance.AskRunningToShow()) return 0;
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
    app::SetPasswordVault(std::make_unique<app::KeychainVault>());
    // The journal of writes, pruned of its old entries; one that cannot be opened is said
    // by the first write, which it then refuses.
    app::OpenWriteJournal();
    console::InstallConsole();
    app::WatchQuitRequests(&application);
    try {
        app::TfrmMain* window = app::CreateMainWindows();
        QObject::connect(&instance, &app::SingleInstance::showRequested, window,
                         [window] { app::BringToFront(window); });
        if (app::RememberWindowPlace(window, QStringLiteral("frmMain"))) {
            window->show();
        } else {
            window->showMaximized();
        }
        const int rc = QApplication::exec();
        app::DestroyMainWindows();
        app::SaveState();
        return rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvReg: %s\n", e.what());
        return 1;
    }
}
