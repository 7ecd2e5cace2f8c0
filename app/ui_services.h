#pragma once

// Small services every screen uses: prompts, the leading-characters copy, the program-wide date
// and time formats, the partner session and the way out of the program.

#include <QDateTime>
#include <QMessageBox>
#include <QString>
#include <functional>

#include "service/partner_login.h"

namespace app {

// What a prompt shows. Every message box of the program is described by one of these and goes
// through the prompt handler, so that tests answer them without a modal box.
struct PromptRequest {
    QString caption;
    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QString text;
    // Shown under 详细信息 only: the transfer library's own words behind a failure.
    QString detail;
    // Captions for the Yes and No buttons in place of 是 and 否 (继续 / 停止); empty: Qt's own.
    QString yesText;
    QString noText;
};

// Answers a prompt with the button pressed. The default handler shows a modal box.
using PromptHandler = std::function<QMessageBox::StandardButton(const PromptRequest&)>;

// Gives box what request describes: caption, icon, buttons, text, the detailed text, and a
// width that shows the caption whole.
void PreparePromptBox(QMessageBox& box, const PromptRequest& request);

// Installs handler for every later prompt and returns the previous one; an empty handler puts
// the modal box back.
PromptHandler SetPromptHandler(PromptHandler handler);

// Shows text in a box of kind 0 (information, "温馨提示"), 1 (warning, "温馨警告") or 2 (yes/no
// question, "轻轻询问") and returns the button pressed; any other kind shows nothing and
// returns -1. A failure's Chinese sentence is the text; libcurl's English message after it
// goes to the detailed text and to the program's log. The text is shown as outside text
// (outside_text.h): its line breaks and controls show as escapes, a long one is shortened.
// A question of the program's own follows after a blank line, as written.
int ShowPrompt(int kind, const QString& text, const QString& question = QString());
int ShowPrompt(int kind, const std::string& text, const QString& question = QString());

// A question with Yes and No under the information caption and icon (the load-all question).
QMessageBox::StandardButton AskInformationQuestion(const QString& text);

// A question ("轻轻询问") whose Yes and No read yesText and noText; text is shown as outside
// text, question after it as written. Yes or No.
QMessageBox::StandardButton AskQuestion(const QString& text, const QString& question,
                                        const QString& yesText, const QString& noText);

// Asks where to save a file: the path chosen, or empty when the user gave up. Tests install a
// handler instead of the dialog.
using SaveFileHandler =
    std::function<QString(const QString& caption, const QString& suggested, const QString& filter)>;
SaveFileHandler SetSaveFileHandler(SaveFileHandler handler);
QString AskSaveFileName(const QString& caption, const QString& suggested, const QString& filter);

// Asks which file to open: the path chosen, or empty when the user gave up. Tests install a
// handler instead of the dialog.
using OpenFileHandler = std::function<QString(const QString& caption, const QString& filter)>;
OpenFileHandler SetOpenFileHandler(OpenFileHandler handler);
// The dialog starts in folder (the home folder by default).
QString AskOpenFileName(const QString& caption, const QString& filter, const QString& folder = {});

// Loads Qt's own Chinese texts, so that standard buttons read 确定, 是, 否 and 取消.
bool InstallChineseTranslations();

// The first n characters of text: all of it when shorter, nothing for n <= 0.
QString LeadingChars(const QString& text, int n);

// The program-wide date and time formats ("yyyy-mm-dd", "hh:nn:ss" in the peers' notation).
void SetProgramDateTimeFormats();
QString DateFormat();
QString TimeFormat();
QString FormatDateTime(const QDateTime& value);

// The partner session: empty until a login succeeds, then unchanged for the rest of the run.
service::PartnerSession& Session();

// The operator account: the partner whose phone number is the configured ServicePhoneNo.
bool SameAsServicePhone(const std::string& phone);

// Ends the program (the login frame's 退出, the console's 关闭系统, a signal); while an operation
// runs, once it has ended. Tests install their own.
void TerminateApplication();
// The end itself, once no operation is in force.
void TerminateAfterOperation();
std::function<void()> SetTerminateHandler(std::function<void()> handler);

}  // namespace app
