#pragma once

// The main window: hosts one frame at a time (the login frame, then the console) and owns the
// waiting windows.

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <string>

#include "app/row_number_painter.h"

namespace app {

class TfamLogin;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);

    // The area the frames fill.
    QWidget* Host() const { return host_; }

    // The creation event: the program-wide date and time formats, then the login frame.
    void FormCreate();

    // The row-number painter every grid routes its indicator cells to.
    void p_cxGridRowNo(QWidget* sender, QPainter& canvas, const IndicatorCell& cell, bool& done);

    static constexpr QSize kMinimumSize{1024, 600};

protected:
    bool event(QEvent* event) override;

private:
    void KeepMinimumOnScreen();

    QWidget* host_;
};

TfrmMain*& frmMain();
QPointer<TfamLogin>& famLogin();

// What a successful login opens (the console); installed by the program and by tests.
void SetConsoleLauncher(std::function<void()> launcher);
void LaunchConsole();

// Creates frmMain (running its creation event), then frmWaiting, then frmWaitingBackGround, all
// owned by frmMain. Throws std::runtime_error when the waiting animation is missing.
TfrmMain* CreateMainWindows();
// Deletes frmMain and with it the frames and the waiting windows.
void DestroyMainWindows();

// Loads the settings from qvreg.ini beside the program or in the user's configuration folder
// and installs them. False with error when the file is malformed.
bool LoadProgramSettings(const std::string& programDir, std::string& error);

}  // namespace app
