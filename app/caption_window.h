#pragma once

// The borderless windows of the program (the merchant editor, the store window): a 41-pixel
// blue bar carrying the title and caption on the left and the window's buttons on the right,
// dragged to move the window; Esc closes it. Shown modally, centred on the main window the
// first time, then where the user left it, at the size it was left (its corner grip resizes
// it).

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace app {

class CaptionWindow : public QDialog {
    Q_OBJECT
public:
    CaptionWindow(const QString& name, const QSize& size, QWidget* parent = nullptr);

    QWidget* pnlMenu() const { return bar_; }
    QLabel* lblCaptionTitle() const { return lblCaptionTitle_; }
    QLabel* lblCaption() const { return lblCaption_; }
    // The area under the bar, for the window's own controls.
    QWidget* Body() const { return body_; }

    // A button at the right end of the bar, after those added before.
    QPushButton* AddBarButton(const QString& name, const QString& caption);

    // Shows the window modally, centred on the main window; its result.
    int ShowModal();

    static constexpr int kBarHeight = 41;

public slots:
    // Esc and 关闭 while an operation runs: the window closes once it has ended.
    void reject() override;

signals:
    // A click on the bar itself that did not drag it.
    void barClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QSize designSize_;
    QWidget* bar_;
    QHBoxLayout* barButtons_;
    QLabel* lblCaptionTitle_;
    QLabel* lblCaption_;
    QWidget* body_;
    QPoint dragOffset_;
    QPoint pressedAt_;
    bool dragging_ = false;
    bool moved_ = false;
};

}  // namespace app
