/*
 * Lets the screen tests drive the program without blocking. RunAndWait wraps a plain function in
 * an app::Operation and waits on it through QCoro. WaitIdle pumps events until no operation is
 * current. The two recorders install a prompt or modal handler for their lifetime and put the
 * earlier one back on destruction; the modal handler ends with WaitIdle, so a driven dialog
 * returns only after the work it started has finished. TabChain, ShownTexts and SpokenName read
 * focus order, visible text and accessible names from live widgets, and ShellFixture builds the
 * main windows for one test, emptying the session before and after.
 */
#include "app/tests/gui_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/operation.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTest>

#include "app/frame_switcher.h"
#include "app/main_window.h"

namespace qv::test {

namespace {

// Turns work's bool into an Ok or Failed reply whose payload and error are both empty, and runs it
// through Operation::Run under kind, so the call follows the same path as the program's own
// requests.
QCoro::Task<app::Reply<app::Nothing>> RunOnce(std::function<bool()> work, app::RequestKind kind) {
    app::Operation op;
    std::function<app::Reply<app::Nothing>()> call = [work = std::move(work)] {
        return work() ? app::Reply<app::Nothing>::Ok({}) : app::Reply<app::Nothing>::Failed({});
    };
    const app::Reply<app::Nothing> reply = co_await op.Run<app::Nothing>(std::move(call), kind);
    co_return reply;
}

}  // namespace

app::Reply<app::Nothing> RunAndWait(std::function<bool()> work, app::RequestKind kind) {
    // waitFor spins a nested event loop until the coroutine finishes, so the caller gets the reply
    // synchronously while queued events still run.
    return QCoro::waitFor(RunOnce(std::move(work), kind));
}

bool WaitIdle(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // What an operation's end posts (the closes it kept, a read it leaves to its caller) may
    // start the next one: idle is when none follows.
    do {
        // Waits up to 10 ms per pass while an operation is current. Once none is, one more full
        // pass delivers whatever its end posted, and the outer loop checks whether that pass
        // started another operation. After timeoutMs (30000 by default) both loops stop.
        while (app::Operation::Current() && clock.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
    } while (app::Operation::Current() && clock.elapsed() < timeoutMs);
    // The answer reflects only the moment the loops stop, so an operation that ended right at the
    // deadline still counts as idle.
    return !app::Operation::Current();
}

PromptRecorder::PromptRecorder() {
    // Each request is recorded before it is answered, so Shown also lists boxes that were answered
    // automatically. Only boxes offering Yes consume the queue. For example, with two queued Yes
    // answers, a Yes/No box, then an OK-only box, then a Yes/No box get Yes, Ok and Yes.
    previous_ = app::SetPromptHandler([this](const app::PromptRequest& request) {
        shown_.push_back(request);
        if (request.buttons.testFlag(QMessageBox::Yes)) {
            if (answers_.empty()) return QMessageBox::No;
            const QMessageBox::StandardButton answer = answers_.front();
            answers_.pop_front();
            return answer;
        }
        return QMessageBox::Ok;
    });
}

PromptRecorder::~PromptRecorder() {
    // Each recorder restores the handler it replaced, so nested recorders must be destroyed in
    // reverse order of creation.
    app::SetPromptHandler(std::move(previous_));
}

QStringList PromptRecorder::Texts() const {
    QStringList texts;
    for (const app::PromptRequest& r : shown_)
        texts << r.text;
    return texts;
}

ModalRecorder::ModalRecorder() {
    // The name is recorded before the driver runs, so a window appears in Opened even when it has
    // no driver. Drivers are used in the order Then queued them.
    previous_ = app::SetModalHandler([this](QDialog& window) {
        opened_ << window.objectName();
        if (!drivers_.empty()) {
            Driver driver = std::move(drivers_.front());
            drivers_.pop_front();
            driver(window);
        }
        // A window closes only once its operation has ended, as it does for the user.
        WaitIdle();
    });
}

ModalRecorder::~ModalRecorder() {
    app::SetModalHandler(std::move(previous_));
}

bool Activate(QWidget& window) {
    window.activateWindow();
    // A dialog counts as active while its parent is, before it has the keyboard itself.
    return QTest::qWaitFor([&window] { return QApplication::activeWindow() == &window; });
}

namespace {

QString FocusName() {
    QWidget* w = QApplication::focusWidget();
    while (w && (w->objectName().isEmpty() || w->objectName().startsWith(QStringLiteral("qt_"))))
        w = w->parentWidget();
    return w ? w->objectName() : QStringLiteral("<none>");
}

}  // namespace

QStringList TabChain(QWidget& first) {
    first.setFocus(Qt::TabFocusReason);
    // The focus may settle on a focus proxy rather than on first itself, so the loop compares
    // against the widget that actually took it.
    QWidget* start = QApplication::focusWidget();
    QStringList names{FocusName()};
    // Bounded, so that a chain that never comes back fails instead of hanging.
    for (int step = 0; step < 100 && start; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // For the chain A→B→C→A the result is [A, B, C]: the start is named once and not repeated.
        // A null start skips the loop and goes straight to the failure.
        if (QApplication::focusWidget() == start) return names;
        names << FocusName();
    }
    ADD_FAILURE() << "the focus never came back to " << names.value(0).toStdString();
    return names;
}

namespace {

// How view's delegate writes index's text.
QString DrawnText(const QAbstractItemView& view, const QModelIndex& index) {
    const QVariant value = index.data(Qt::DisplayRole);
    // displayText applies the view's locale, so numbers appear as the delegate would draw them;
    // any other delegate falls back to the plain string.
    if (auto* styled = qobject_cast<QStyledItemDelegate*>(view.itemDelegateForIndex(index)))
        return styled->displayText(value, view.locale());
    return value.toString();
}

}  // namespace

QStringList ShownTexts(QWidget& window) {
    QStringList shown;
    // Empty texts are skipped. Each line is prefixed with the object name of the widget it came
    // from, so an unnamed widget yields lines that begin with ": ".
    auto add = [&shown](const QObject* where, const QString& text) {
        if (!text.isEmpty()) shown << where->objectName() + QStringLiteral(": ") + text;
    };
    add(&window, window.windowTitle());
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    // Prepended so that the window's own tooltip and controls are checked along with its children.
    widgets.prepend(&window);
    for (QWidget* w : widgets) {
        add(w, w->toolTip());
        if (auto* label = qobject_cast<QLabel*>(w)) add(w, label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) add(w, button->text());
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            for (const QAction* action : edit->actions())
                if (action->isVisible()) add(edit, action->toolTip());
        }
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i)
                add(combo, DrawnText(*combo->view(), combo->model()->index(i, 0)));
        }
        if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
            const QAbstractItemModel* model = view->model();
            if (auto* table = qobject_cast<QTableView*>(view)) {
                // Header texts are listed under the header's own object name, ahead of the cells.
                // Cells are read row by row and cover top-level rows only.
                for (int c = 0; c < model->columnCount(); ++c)
                    add(table->horizontalHeader(),
                        model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
            }
            for (int r = 0; r < model->rowCount(); ++r)
                for (int c = 0; c < model->columnCount(); ++c)
                    add(view, DrawnText(*view, model->index(r, c)));
        }
    }
    return shown;
}

QString SpokenName(QWidget* widget) {
    QAccessibleInterface* self = QAccessible::queryAccessibleInterface(widget);
    if (!self) return {};
    // Sources are tried in order: a labelling widget's name, then an explicitly set accessible
    // name, then whatever Qt derives.
    const auto labels = self->relations(QAccessible::Label);
    if (!labels.isEmpty()) return labels.front().first->text(QAccessible::Name);
    // Qt on Linux gives an editable picker's text as its name and leaves the name set on it
    // to the other platforms.
    if (!widget->accessibleName().isEmpty()) return widget->accessibleName();
    return self->text(QAccessible::Name);
}

ShellFixture::ShellFixture() {
    // The session is emptied before the windows exist, and the terminate handler only sets a flag,
    // so a close inside the test does not quit the run.
    app::Session() = {};
    app::SetTerminateHandler([this] { terminated_ = true; });
    app::CreateMainWindows();
    app::frmMain()->resize(1366, 768);
    app::frmMain()->show();
    // Focus moves only inside the active window.
    app::frmMain()->activateWindow();
    if (!QTest::qWaitForWindowActive(app::frmMain())) {
        // The failure is non-fatal, so the test goes on even with an inactive window.
        ADD_FAILURE() << "the main window did not become active";
    }
}

ShellFixture::~ShellFixture() {
    // The windows are destroyed before the terminate handler is cleared, so a terminate raised
    // during teardown still only sets the flag.
    app::DestroyMainWindows();
    app::SetTerminateHandler({});
    app::Session() = {};
}

}  // namespace qv::test
