/*
 * Routes every message box, file dialog and program exit through a replaceable std::function kept
 * in a function-local static, and falls back to the real Qt dialog or quit when none is installed,
 * so tests can answer without modal windows. Each Set*Handler moves the old handler out, installs
 * the new one and returns the old one, so a caller can put it back afterwards. A prompt is built
 * as a PromptRequest, turned into a QMessageBox by PreparePromptBox, and preceded by lifting the
 * current operation. Outside text goes through OutsideText, with a transfer failure split into its
 * sentence and the library's detail. The program's date and time formats and the partner session
 * are kept here too.
 */
#include "app/ui_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QTranslator>
#include <algorithm>
#include <type_traits>

#include "app/operation.h"
#include "app/outside_text.h"

#include "service/settings.h"
#include "service/text.h"
#include "service/transfer_error.h"

namespace app {
namespace {

// Built on first use and empty until SetPromptHandler installs one; while empty, prompts show a
// modal box.
PromptHandler& Handler() {
    static PromptHandler handler;
    return handler;
}

// Empty by default, in which case TerminateAfterOperation closes the windows and quits.
std::function<void()>& Terminator() {
    static std::function<void()> handler;
    return handler;
}

// Mutable statics, so DateFormat and TimeFormat return whatever SetProgramDateTimeFormats last
// wrote.
QString& DateFormatSetting() {
    static QString format = QStringLiteral("yyyy-MM-dd");
    return format;
}

QString& TimeFormatSetting() {
    static QString format = QStringLiteral("hh:mm:ss");
    return format;
}

// The box is parented to the active window, and exec returns the pressed standard button as an
// int, which is cast back.
QMessageBox::StandardButton ModalBox(const PromptRequest& request) {
    QMessageBox box(QApplication::activeWindow());
    PreparePromptBox(box, request);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

SaveFileHandler& SaveHandler() {
    static SaveFileHandler handler;
    return handler;
}

OpenFileHandler& OpenHandler() {
    static OpenFileHandler handler;
    return handler;
}

QMessageBox::StandardButton Prompt(const PromptRequest& request) {
    // Said once the requests are over: nothing stays disabled or covered behind the box.
    if (Operation* operation = Operation::Current()) operation->Lift();
    // An installed handler answers in place of the box, but only after the lift above, so a test
    // meets the same state a user would.
    if (Handler()) return Handler()(request);
    return ModalBox(request);
}

}  // namespace

void PreparePromptBox(QMessageBox& box, const PromptRequest& request) {
    box.setIcon(request.icon);
    box.setWindowTitle(request.caption);
    // The program writes no markup: a server's "<h1>" shows as it is written.
    box.setTextFormat(Qt::PlainText);
    // Only the text goes through WithWrapPlaces; the caption, the detail and the button captions
    // are set as given.
    box.setText(WithWrapPlaces(request.text));
    box.setStandardButtons(request.buttons);
    // Detailed text is set only when present, so a plain prompt gets no details button.
    if (!request.detail.isEmpty()) box.setDetailedText(request.detail);
    // Yes and No are renamed only when the request asks for it and the buttons exist, that is,
    // when buttons includes them.
    if (QAbstractButton* yes = box.button(QMessageBox::Yes); yes && !request.yesText.isEmpty())
        yes->setText(request.yesText);
    if (QAbstractButton* no = box.button(QMessageBox::No); no && !request.noText.isEmpty())
        no->setText(request.noText);
    // A short text would make a box too narrow for its own caption, which the title bar then
    // cuts to "…": room for the caption beside the title bar's icon and buttons.
    const int captionWidth = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar"))
                                 .horizontalAdvance(request.caption);
    // A caption 60 pixels wide gives max(260, 280) = 280; one 40 pixels wide gives 240, so the
    // floor of 260 holds.
    const int minimum = std::max(260, captionWidth * 2 + 160);
    // A spacer in a new last row spanning every column forces the grid, and so the box, to at
    // least that width; if the layout is not a grid, nothing is added.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(minimum, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

// The old handler is moved out before the new one goes in, so the caller can reinstall it later.
PromptHandler SetPromptHandler(PromptHandler handler) {
    PromptHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

namespace {

// A transfer failure's text is a sentence and libcurl's words: never long.
constexpr std::size_t kLongestFailureText = 4096;

// Shared by both ShowPrompt overloads; Text is QString or std::string and is converted to
// std::string only for the split.
template <typename Text>
int ShowOutsidePrompt(int kind, const Text& text, const QString& question) {
    PromptRequest request;
    switch (kind) {
        case 0:
            request.caption = QStringLiteral("温馨提示");
            request.icon = QMessageBox::Information;
            break;
        case 1:
            request.caption = QStringLiteral("温馨警告");
            request.icon = QMessageBox::Warning;
            break;
        case 2:
            request.caption = QStringLiteral("轻轻询问");
            request.icon = QMessageBox::Question;
            request.buttons = QMessageBox::Yes | QMessageBox::No;
            break;
        default:
            // An unknown kind returns before anything is shown or lifted.
            return -1;
    }
    // Whatever the text quotes from outside can neither break its lines nor turn it around;
    // the program's own question follows on lines of its own.
    service::FailureText split;
    // Longer text is not split at all: split stays empty and the whole text is shown.
    if (static_cast<std::size_t>(text.size()) <= kLongestFailureText) {
        if constexpr (std::is_same_v<Text, QString>) {
            split = service::SplitTransferDetail(text.toStdString());
        } else {
            split = service::SplitTransferDetail(text);
        }
    }
    // When the split found neither part, the whole text is the message; otherwise only the
    // sentence is.
    if (split.sentence.empty() && split.detail.empty()) {
        request.text = OutsideText(text);
    } else {
        request.text = OutsideText(split.sentence);
    }
    if (!question.isEmpty()) request.text += QStringLiteral("\n\n") + question;
    // The detail also goes to the log, escaped, in the form sentence[detail].
    if (!split.detail.empty()) {
        request.detail = OutsideText(split.detail);
        qWarning().noquote() << EscapedOutsideText(QString::fromStdString(split.sentence)) + u'[' +
                                    EscapedOutsideText(QString::fromStdString(split.detail)) + u']';
    }
    return static_cast<int>(Prompt(request));
}

}  // namespace

int ShowPrompt(int kind, const QString& text, const QString& question) {
    return ShowOutsidePrompt(kind, text, question);
}

int ShowPrompt(int kind, const std::string& text, const QString& question) {
    return ShowOutsidePrompt(kind, text, question);
}

// Unlike AskQuestion, text is taken as written here, not as outside text.
QMessageBox::StandardButton AskInformationQuestion(const QString& text) {
    PromptRequest request;
    request.caption = QStringLiteral("温馨提示");
    request.icon = QMessageBox::Information;
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    request.text = text;
    return Prompt(request);
}

QMessageBox::StandardButton AskQuestion(const QString& text, const QString& question,
                                        const QString& yesText, const QString& noText) {
    PromptRequest request;
    request.caption = QStringLiteral("轻轻询问");
    request.icon = QMessageBox::Question;
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    request.text = OutsideText(text) + QStringLiteral("\n\n") + question;
    request.yesText = yesText;
    request.noText = noText;
    return Prompt(request);
}

SaveFileHandler SetSaveFileHandler(SaveFileHandler handler) {
    SaveFileHandler previous = std::move(SaveHandler());
    SaveHandler() = std::move(handler);
    return previous;
}

QString AskSaveFileName(const QString& caption, const QString& suggested, const QString& filter) {
    if (SaveHandler()) return SaveHandler()(caption, suggested, filter);
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), caption, suggested, filter);
}

OpenFileHandler SetOpenFileHandler(OpenFileHandler handler) {
    OpenFileHandler previous = std::move(OpenHandler());
    OpenHandler() = std::move(handler);
    return previous;
}

QString AskOpenFileName(const QString& caption, const QString& filter, const QString& folder) {
    if (OpenHandler()) return OpenHandler()(caption, filter);
    return QFileDialog::getOpenFileName(QApplication::activeWindow(), caption,
                                        folder.isEmpty() ? QDir::homePath() : folder, filter);
}

// Runs once: the static pointer remembers a success, while a failed load deletes its translator
// and leaves the pointer null, so a later call tries again.
bool InstallChineseTranslations() {
    static QTranslator* translator = nullptr;
    if (translator) return true;
    // Parented to qApp, so it lives as long as the application.
    auto* loaded = new QTranslator(qApp);
    if (!loaded->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                      QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete loaded;
        return false;
    }
    QApplication::installTranslator(loaded);
    translator = loaded;
    return true;
}

// QString::left returns the whole text when n exceeds its length, e.g. LeadingChars("abc", 5)
// gives "abc".
QString LeadingChars(const QString& text, int n) {
    if (n <= 0) return {};
    return text.left(n);
}

void SetProgramDateTimeFormats() {
    DateFormatSetting() = QStringLiteral("yyyy-MM-dd");
    TimeFormatSetting() = QStringLiteral("hh:mm:ss");
}

QString DateFormat() {
    return DateFormatSetting();
}
QString TimeFormat() {
    return TimeFormatSetting();
}

// Joins the two formats with a space, which with the current settings is the pattern yyyy-MM-dd
// hh:mm:ss.
QString FormatDateTime(const QDateTime& value) {
    return value.toString(DateFormat() + QLatin1Char(' ') + TimeFormat());
}

// Created on first use; every caller gets the same object for the rest of the run.
service::PartnerSession& Session() {
    static service::PartnerSession session;
    return session;
}

bool SameAsServicePhone(const std::string& phone) {
    // An empty phone never matches, even when the configured number is empty as well.
    if (phone.empty()) return false;
    return service::SameTextIgnoreCase(phone, service::Settings().servicePhoneNo);
}

void TerminateApplication() {
    // A write in flight is awaited and its outcome shown first.
    if (Operation::DeferQuit()) return;
    TerminateAfterOperation();
}

void TerminateAfterOperation() {
    // An installed terminator replaces closing and quitting entirely.
    if (Terminator()) {
        Terminator()();
        return;
    }
    // The windows are closed before quit, so each one gets its close event first.
    QApplication::closeAllWindows();
    QApplication::quit();
}

std::function<void()> SetTerminateHandler(std::function<void()> handler) {
    std::function<void()> previous = std::move(Terminator());
    Terminator() = std::move(handler);
    return previous;
}

}  // namespace app
