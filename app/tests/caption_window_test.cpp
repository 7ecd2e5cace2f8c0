// The caption-bar window and the modal-window hook: a stand-in window opened through the hook,
// driven by its controls' names, closed by its button, by Esc, moved by its bar.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "app/caption_window.h"
#include "app/main_window.h"
#include "app/tests/gui_test_support.h"

namespace {

using qv::test::Child;
using qv::test::ModalRecorder;
using qv::test::ShellFixture;

// A window with one box whose 保存 keeps the text and closes the window.
class StandInWindow : public app::CaptionWindow {
public:
    StandInWindow() : CaptionWindow(QStringLiteral("frmStandIn"), QSize(400, 300)) {
        lblCaptionTitle()->setText(QStringLiteral("商户管理->"));
        lblCaption()->setText(QStringLiteral("商户新增"));
        auto* edit = new QLineEdit(Body());
        edit->setObjectName(QStringLiteral("edtName"));
        (new QVBoxLayout(Body()))->addWidget(edit);
        QPushButton* save = AddBarButton(QStringLiteral("btnSave"), QStringLiteral("保存"));
        AddBarButton(QStringLiteral("btnClose"), QStringLiteral("退出"));
        connect(save, &QPushButton::clicked, this, [this, edit] {
            saved = edit->text();
            accept();
        });
    }
    QString saved;
};

TEST(ModalWindowTest, ATestDrivesTheWindowWithoutBlocking) {
    ShellFixture shell;
    ModalRecorder modals;
    bool wasModal = false;
    modals.Then([&](QDialog& window) {
        wasModal = window.isModal() && window.isVisible();
        QTest::keyClicks(Child<QLineEdit>(window, "edtName"), QStringLiteral("Shop 7"));
        Child<QPushButton>(window, "btnSave")->click();
    });
    StandInWindow window;
    EXPECT_EQ(window.ShowModal(), QDialog::Accepted);
    EXPECT_TRUE(wasModal);
    EXPECT_EQ(window.saved, QStringLiteral("Shop 7"));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(modals.Opened(), QStringList{QStringLiteral("frmStandIn")});

    // A window the test leaves open is closed for it.
    StandInWindow untouched;
    EXPECT_EQ(untouched.ShowModal(), QDialog::Rejected);
    EXPECT_FALSE(untouched.isVisible());
}

TEST(CaptionWindowTest, BarLayoutEscAndCentring) {
    ShellFixture shell;
    ModalRecorder modals;
    QPoint shownAt;
    modals.Then([&](QDialog& window) {
        shownAt = window.pos();
        QTest::keyClick(&window, Qt::Key_Escape);
    });
    StandInWindow window;
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window.pnlMenu()->height(), app::CaptionWindow::kBarHeight);
    EXPECT_EQ(window.pnlMenu()->palette().color(QPalette::Window), QColor(4, 148, 225));
    EXPECT_EQ(window.lblCaptionTitle()->objectName(), QStringLiteral("lblCaptionTitle"));
    EXPECT_EQ(window.lblCaption()->objectName(), QStringLiteral("lblCaption"));
    EXPECT_EQ(window.ShowModal(), QDialog::Rejected);
    // The captions are white on the blue bar.
    const QImage bar = window.pnlMenu()->grab().toImage();
    for (QLabel* caption : {window.lblCaptionTitle(), window.lblCaption()}) {
        const QRect area = caption->geometry();
        int white = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = bar.pixelColor(x, y);
                white += c.red() > 200 && c.green() > 200 ? 1 : 0;
            }
        }
        EXPECT_GT(white, 20) << caption->objectName().toStdString();
    }
    EXPECT_TRUE(window.saved.isEmpty());
    const QPoint centre = app::frmMain()->frameGeometry().center();
    EXPECT_NEAR(shownAt.x() + window.width() / 2, centre.x(), 2);
    EXPECT_NEAR(shownAt.y() + window.height() / 2, centre.y(), 2);
}

TEST(CaptionWindowTest, DraggingTheBarMovesTheWindowAClickDoesNot) {
    ShellFixture shell;
    StandInWindow window;
    window.move(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int clicks = 0;
    QObject::connect(&window, &app::CaptionWindow::barClicked, [&] { ++clicks; });
    QWidget* bar = window.pnlMenu();
    const QPoint start = window.pos();
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(bar, QPoint(120, 70));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(120, 70));
    EXPECT_EQ(window.pos(), start + QPoint(100, 50));
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(30, 20));
    EXPECT_EQ(clicks, 1);
}

}  // namespace
