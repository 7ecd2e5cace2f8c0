/*
 * Shows a list of cloud servers read from a data service and runs write jobs on the focused server
 * or on every listed server, logging each result in the box below. A refresh reads the list on the
 * runner inside its own operation, loads it into cdsFwqList_ (which the grid is bound to), and
 * enables the write buttons only when it succeeds. Each write button goes through
 * ForEachTargetServer, which opens one outer Job, selects each target record in turn and runs a
 * step. The step calls ResetServerUpdateFlag or UploadFolder, whose own Job nests inside the outer
 * one, so every request shares one operation and one stop flag through Job::Write. The page's job_
 * pointer and the function-local static Opener are the state shared across these calls.
 */
#include "console/tools_page.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <optional>

#include "app/grid_state.h"
#include "app/last_folders.h"
#include "app/operation.h"
#include "app/outside_text.h"
#include "app/ui_services.h"
#include "app/waiting.h"
#include "app/widgets.h"
#include "console/server_jobs.h"
#include "platform/memory_stream.h"
#include "service/cancel.h"
#include "service/data_set_fetch.h"
#include "service/file_upload.h"
#include "service/service_request.h"
#include "service/settings.h"
#include "service/text.h"

namespace console {
namespace {

// Pairs a field name of the server list with the caption its grid column shows.
struct ServerColumn {
    const char* field;
    const char* caption;
};

// Columns in grid order; the constructor makes each a read-only column 110 wide, named "GrdFwqLst"
// followed by the field.
const ServerColumn kServerColumns[] = {
    {"state", "状态"},
    {"fwq_ip", "服务器Ip"},
    {"memo", "备注"},
    {"reg_yn", "能否注册"},
    {"sell_sql_update_fiel_path", "零售升级sql路径"},
    {"plugins_file_path", "插件路径"},
    {"ys_phone_no", "演示手机号"},
    {"chg_time", "修改时间"},
};

// One opener shared by every page, created on first use; while it is empty, OpenFolder falls back
// to QDesktopServices.
ToolsPage::FolderOpener& Opener() {
    static ToolsPage::FolderOpener opener;
    return opener;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Trims with service::Trim on the std::string, so the trimming rules are the service's, not
// QString::trimmed.
std::string Trimmed(const QString& text) {
    return service::Trim(text.toStdString());
}

}  // namespace

// One job over one or more servers: one operation for all its requests (one cover, one 取消
// offered once, counted from its start), where it is for the hint, and whether it is to stop.
struct ToolsPage::Job {
    // When the page already has a job, this one only records it as outer and does nothing else, so
    // its requests run under the outer job's operation and stop flag. Only the outermost job
    // registers itself in page.job_ and opens the operation with its cover.
    explicit Job(ToolsPage& page) : page_(page), outer_(page.job_) {
        if (outer_) return;
        page_.job_ = this;
        operation_.emplace(QStringLiteral("加载中..."));
    }
    // Only the outermost job undoes the constructor's work; a nested job that reset job_ would
    // detach the outer job while it is still running.
    ~Job() {
        if (outer_) return;
        operation_.reset();
        page_.job_ = nullptr;
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // The job in force: this one, or the one it runs inside.
    Job& Current() { return outer_ ? *outer_ : *this; }

    // Runs one write on the runner, recorded in the journal of writes first; the job stops
    // after it on 取消, a close, or another request pending. When the journal cannot record it
    // nothing is sent, the job stops and journalRefusal says why.
    QCoro::Task<app::Reply<app::Nothing>> Write(journal::Entry entry,
                                                std::function<app::Reply<app::Nothing>()> work,
                                                const std::string& position,
                                                std::string& journalRefusal) {
        // Always works on the outermost job, so a stop raised during one server's request ends the
        // whole job.
        Job& job = Current();
        if (job.stopped) {
            app::Reply<app::Nothing> notSent;
            notSent.outcome = app::Outcome::kCancelled;
            co_return notSent;
        }
        app::Operation& op = *job.operation_;
        op.SetHint(Q(position));
        // The flag is shared because the lambda is moved into the operation; it tells this frame
        // whether the work actually started. If it never ran and the reply still failed, the
        // failure came from the journal before anything was sent, so its text becomes
        // journalRefusal.
        auto ran = std::make_shared<bool>(false);
        std::function<app::Reply<app::Nothing>()> recorded = [ran, work = std::move(work)] {
            *ran = true;
            return work();
        };
        const app::Reply<app::Nothing> reply =
            co_await op.Write<app::Nothing>(std::move(entry), std::move(recorded));
        if (!*ran && reply.outcome == app::Outcome::kFailed) journalRefusal = reply.text;
        // A journal refusal, a busy refusal, 取消, or a pending close each end the job after this
        // write; any later Write returns kCancelled without running.
        if (!journalRefusal.empty() || reply.outcome == app::Outcome::kRefused || op.cancelled() ||
            app::Operation::CloseWaiting()) {
            job.stopped = true;
        }
        co_return reply;
    }

    // 1-based number of the server being worked on and the number of target servers, read through
    // Current() for the position hint; a job run outside ForEachTargetServer stays at 1 of 1.
    int server = 1;
    int servers = 1;
    // Once set on the outermost job, Write sends nothing more, and the server loop and the file
    // loop both end.
    bool stopped = false;

private:
    ToolsPage& page_;
    Job* outer_;
    std::optional<app::Operation> operation_;
};

ToolsPage::ToolsPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tbNbGj"));
    cdsFwqList_.SetName("cdsFwqList");
    auto* column = new QVBoxLayout(this);
    auto* split = new QSplitter(Qt::Horizontal, this);
    cxGrdFwqList_ = new app::QvGrid(QStringLiteral("GrdFwqLst"), split);
    cxGrdFwqList_->setObjectName(QStringLiteral("cxGrdFwqList"));
    cxGrdFwqList_->SetFooterVisible(false);
    for (const ServerColumn& c : kServerColumns) {
        app::GridColumn gc;
        gc.name = QStringLiteral("GrdFwqLst") + QString::fromUtf8(c.field);
        gc.caption = QString::fromUtf8(c.caption);
        gc.fieldName = QString::fromUtf8(c.field);
        gc.readOnly = true;
        gc.width = 110;
        cxGrdFwqList_->AddColumn(gc);
    }
    app::RememberGridColumns(*cxGrdFwqList_, cxGrdFwqList_->objectName());
    cxGrdFwqList_->BindDataSet(&cdsFwqList_);

    auto* side = new QWidget(split);
    auto* form = new QVBoxLayout(side);
    auto* top = new QHBoxLayout();
    QPushButton* btnRfs =
        app::MakeButton(QStringLiteral("btnRfsServerLst"), QStringLiteral("刷新"), side);
    QPushButton* btnFlag = app::MakeButton(QStringLiteral("btnUpdateServerDbVer"),
                                           QStringLiteral("修改更新标志"), side);
    chkAllServer_ = app::MakeCheckBox(QStringLiteral("chkAllServer"), QStringLiteral("全部服务器"),
                                      false, side);
    top->addWidget(btnRfs);
    top->addWidget(btnFlag);
    top->addWidget(chkAllServer_);
    top->addStretch(1);
    form->addLayout(top);
    struct FolderRow {
        QLineEdit* edit;
        QPushButton* upload;
        QPushButton* open;
    };
    // Builds a caption, an edit and its upload and open buttons on one line; the buddy ties the
    // caption to the edit.
    auto folderRow = [&](const QString& caption, const QString& editName, const QString& upName,
                         const QString& openName) {
        auto* label = new QLabel(caption, side);
        form->addWidget(label);
        auto* line = new QHBoxLayout();
        auto* edit = new QLineEdit(side);
        edit->setObjectName(editName);
        label->setBuddy(edit);
        line->addWidget(edit, 1);
        FolderRow row{edit, app::MakeButton(upName, QStringLiteral("上传"), side),
                      app::MakeButton(openName, QStringLiteral("打开文件夹"), side)};
        line->addWidget(row.upload);
        line->addWidget(row.open);
        form->addLayout(line);
        return row;
    };
    const FolderRow sql = folderRow(QStringLiteral("本地sql脚本路径"), QStringLiteral("edtSqlPath"),
                                    QStringLiteral("btnUpLoadSql"), QStringLiteral("btnOpenPath"));
    const FolderRow plugins =
        folderRow(QStringLiteral("本地插件路径"), QStringLiteral("edtPlusPath"),
                  QStringLiteral("btnUpLoadPlugins"), QStringLiteral("btnOpenPlusPath"));
    edtSqlPath_ = sql.edit;
    edtPlusPath_ = plugins.edit;
    form->addStretch(1);
    split->addWidget(cxGrdFwqList_);
    split->addWidget(side);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    column->addWidget(split, 2);
    mmMsg_ = new QPlainTextEdit(this);
    mmMsg_->setObjectName(QStringLiteral("mmMsg"));
    mmMsg_->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmMsg_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmMsg_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmMsg_->setAccessibleName(QStringLiteral("日志"));
    // Tab must not be typed into the log, or the focus could never leave it.
    mmMsg_->setTabChangesFocus(true);
    column->addWidget(mmMsg_, 1);
    // Screen order handed to SetFieldOrder; a control added to the page must be added here too.
    fieldOrder_ = {cxGrdFwqList_->View(),
                   btnRfs,
                   btnFlag,
                   chkAllServer_,
                   sql.edit,
                   sql.upload,
                   sql.open,
                   plugins.edit,
                   plugins.upload,
                   plugins.open,
                   mmMsg_};
    app::SetFieldOrder(fieldOrder_);

    connect(btnRfs, &QPushButton::clicked, this, [this] { btnRfsServerLstClick(); });
    connect(btnFlag, &QPushButton::clicked, this, [this] { btnUpdateServerDbVerClick(); });
    connect(sql.upload, &QPushButton::clicked, this, [this] { btnUpLoadSqlClick(); });
    connect(sql.open, &QPushButton::clicked, this, &ToolsPage::btnOpenPathClick);
    connect(plugins.upload, &QPushButton::clicked, this, [this] { btnUpLoadPluginsClick(); });
    // Nothing to act on until the list has been read.
    writes_ = {btnFlag, sql.upload, plugins.upload};
    EnableWrites(false);
    connect(plugins.open, &QPushButton::clicked, this, &ToolsPage::btnOpenPlusPathClick);
    // A second clicked connection on each upload button, with the edit as context so it ends when
    // the edit is destroyed. A folder is remembered only if it exists as a directory, so text that
    // names no folder never replaces the remembered one.
    for (const auto& [row, use] : {std::pair{sql, app::FolderUse::kUploadSql},
                                   std::pair{plugins, app::FolderUse::kUploadPlugins}}) {
        connect(row.upload, &QPushButton::clicked, row.edit, [edit = row.edit, use] {
            if (QFileInfo(edit->text().trimmed()).isDir())
                app::RememberFolderOf(use, edit->text().trimmed());
        });
    }
}

// A remembered folder wins; otherwise the box gets a subfolder of programDir. For example, with
// programDir "C:/app" on Windows and nothing remembered, the plugins box shows
// "C:\app\zorode\plugins".
void ToolsPage::SetDefaultFolders(const QString& programDir) {
    const QString sql = app::RememberedFolder(app::FolderUse::kUploadSql);
    const QString plugins = app::RememberedFolder(app::FolderUse::kUploadPlugins);
    edtSqlPath_->setText(QDir::toNativeSeparators(
        sql.isEmpty() ? programDir + QStringLiteral("/zorode/updateQvSellSql") : sql));
    edtPlusPath_->setText(QDir::toNativeSeparators(
        plugins.isEmpty() ? programDir + QStringLiteral("/zorode/plugins") : plugins));
}

// Moves the current opener out before replacing it, so a test can restore the old one by passing
// back what this returns.
ToolsPage::FolderOpener ToolsPage::SetFolderOpener(FolderOpener opener) {
    FolderOpener previous = std::move(Opener());
    Opener() = std::move(opener);
    return previous;
}

QCoro::Task<> ToolsPage::btnRfsServerLstClick() {
    // Phone and URL are read here, on the page's side, and copied into the work, which runs on the
    // runner.
    const std::string phone = app::Session().user_phone;
    const std::string url = service::DataServiceUrl();
    // Read into a packet of its own: the grid shows the list meanwhile.
    std::function<app::Reply<platform::MemoryStream>()> work = [=] {
        platform::ClientDataSet list;
        std::string msg;
        service::FetchDataSet(phone, url, "SELECT * FROM [zaRorudIdodiv].[dbo].[cloud_fwq_list]",
                              list, "N", "1", "1", "getdate()", msg);
        // Any message other than the success text, compared ignoring case, becomes the failure
        // text.
        if (!service::SameTextIgnoreCase(msg, service::kSuccess))
            return app::Reply<platform::MemoryStream>::Failed(msg);
        platform::MemoryStream packet;
        list.SaveToStream(packet);
        return app::Reply<platform::MemoryStream>::Ok(std::move(packet), msg);
    };
    app::Reply<platform::MemoryStream> reply;
    {
        // The braces end the operation and its cover before the dataset is reloaded or any prompt
        // is shown.
        app::Operation op(QStringLiteral("加载中..."));
        reply = co_await op.Run<platform::MemoryStream>(std::move(work));
    }
    if (reply.ok()) {
        try {
            // Rewinds the packet, since saving it leaves the position at its end.
            reply.value.SetPosition(0);
            cdsFwqList_.LoadFromStream(reply.value);
        } catch (const std::exception& e) {
            // A packet that fails to load is handled like a failed read: the list is closed and
            // the writes are disabled.
            reply = app::Reply<platform::MemoryStream>::Failed(e.what());
        }
    }
    if (!reply.ok()) {
        // A list that could not be read is no list to write to.
        cdsFwqList_.Close();
        cxGrdFwqList_->DataSetChanged();
        EnableWrites(false);
        // A cancelled read shows nothing, a refused one shows the busy text, and any other failure
        // shows the reply's text.
        if (reply.outcome != app::Outcome::kCancelled)
            app::ShowPrompt(0, reply.outcome == app::Outcome::kRefused
                                   ? QString::fromUtf8(app::kBusyText)
                                   : Q(reply.text));
        co_return;
    }
    cxGrdFwqList_->DataSetChanged();
    EnableWrites(true);
}

// The three write buttons are always switched together.
void ToolsPage::EnableWrites(bool listRead) {
    for (QWidget* write : writes_)
        write->setEnabled(listRead);
}

std::vector<int> ToolsPage::TargetRecords() {
    // The focused grid row is mapped back to its record through the model, since sorting reorders
    // rows; with no focus, current is -1. An inactive list counts as 0 rows, and TargetRows then
    // decides from the row count, the current record and the checkbox.
    const int focused = cxGrdFwqList_->FocusedRow();
    const int current = focused >= 0 ? cxGrdFwqList_->Model()->SourceRow(focused) : -1;
    const int rows = cdsFwqList_.Active() ? cdsFwqList_.RecordCount() : 0;
    return TargetRows(rows, current, chkAllServer_->isChecked());
}

// If no visible row shows the record, the grid's focus is left as it was, but the dataset still
// moves to the record.
void ToolsPage::SelectRecord(int record) {
    // Sorting by a header moves the grid's rows, not the list's records.
    for (int row = 0; row < cxGrdFwqList_->RowCount(); ++row) {
        if (cxGrdFwqList_->Model()->SourceRow(row) == record) {
            cxGrdFwqList_->SetFocusedRow(row);
            break;
        }
    }
    // RecNo is 1-based: record 0 becomes RecNo 1.
    cdsFwqList_.SetRecNo(record + 1);
}

std::string ToolsPage::FieldText(const char* field) {
    platform::Field* f = cdsFwqList_.FindField(field);
    // A field missing from the list reads as empty, which the steps treat as a missing value.
    return f ? service::Trim(f->AsString()) : std::string();
}

void ToolsPage::Log(const std::string& line) {
    // A server's reply in the log can neither add lines of its own nor turn the line around.
    mmMsg_->appendPlainText(app::OutsideText(line));
}

void ToolsPage::LogEntry(const std::string& line) {
    // Each entry is followed by a kLogSeparator line.
    Log(line);
    Log(kLogSeparator);
}

// With no target records, no Job is created and nothing is sent. The Job made here is the outer
// one that each step's Job nests inside. The stop flag is checked before each server: with three
// targets and a stop during the second, the third is never selected.
QCoro::Task<> ToolsPage::ForEachTargetServer(std::function<QCoro::Task<>()> step) {
    const std::vector<int> records = TargetRecords();
    if (records.empty()) co_return;
    Job job(*this);
    job.servers = static_cast<int>(records.size());
    for (int k = 0; k < job.servers && !job.stopped; ++k) {
        job.server = k + 1;
        SelectRecord(records[static_cast<size_t>(k)]);
        co_await step();
    }
}

QCoro::Task<> ToolsPage::btnUpdateServerDbVerClick() {
    // A server without an address or a phone number is skipped with no log line, whereas an upload
    // with a missing value logs kMissingValueText.
    co_await ForEachTargetServer([this]() -> QCoro::Task<> {
        const std::string address = FieldText("fwq_ip");
        const std::string phone = FieldText("ys_phone_no");
        if (address.empty() || phone.empty()) co_return;
        co_await ResetServerUpdateFlag(address, phone);
    });
}

QCoro::Task<bool> ToolsPage::ResetServerUpdateFlag(std::string serverAddress, std::string phoneNo) {
    // Nests inside ForEachTargetServer's job; when called alone it owns the operation itself and
    // reports position 1 of 1.
    Job scope(*this);
    Job& job = scope.Current();
    const std::string position = JobPosition(job.server, job.servers);
    const std::string phone = service::Trim(phoneNo);
    const std::string url = service::CloudRegistrationUrl(serverAddress);
    struct Posted {
        bool posted = false;
        std::string reply;
    };
    // Shared because the work runs inside the operation; this frame reads posted and reply after
    // the await.
    auto posted = std::make_shared<Posted>();
    journal::Entry entry;
    entry.operation = journal::kServerResetFlag;
    entry.target = serverAddress;
    entry.changes = {{"更新标志", "", "0", false}};
    // The journal keeps the server's message when it did it, else its reply.
    std::function<app::Reply<app::Nothing>()> work = [=] {
        posted->posted =
            service::PostServiceRequest(phone, "1001", FlagResetJson(), "UPDATE_DB_VER_TO_ZERO",
                                        url, service::kClientFrom, posted->reply);
        const std::optional<std::string> msg =
            posted->posted ? ReplyMessage(posted->reply) : std::nullopt;
        // Both a request that was not posted and a reply without a message fail with the raw reply
        // text.
        if (!msg) return app::Reply<app::Nothing>::Failed(posted->reply);
        return app::Reply<app::Nothing>::Ok({}, *msg);
    };
    std::string refused;
    const app::Reply<app::Nothing> sent =
        co_await job.Write(std::move(entry), std::move(work), position, refused);
    if (!refused.empty()) {
        app::ShowPrompt(0, refused);
        co_return false;
    }
    const bool goOn = !job.Current().stopped;
    const bool unanswered = sent.outcome == app::Outcome::kUnanswered;
    const std::string& reply = posted->reply;
    // While the program is closing, nothing is shown or logged.
    if (app::Operation::CloseWaiting()) co_return false;
    if (unanswered) {
        // The flag may have been reset: the log keeps it for the user to check.
        LogEntry(FlagResetLine(serverAddress, app::UnknownOutcomeText().toStdString()));
        app::ShowPrompt(0, app::UnknownOutcomeText());
    } else if (sent.outcome == app::Outcome::kRefused) {
        app::ShowPrompt(0, QString::fromUtf8(app::kBusyText));
    } else if (!posted->posted) {
        // A call cut short by 取消 is no news to the user; the stop line says where.
        if (goOn) app::ShowPrompt(0, reply);
    } else if (const std::optional<std::string> msg = ReplyMessage(reply); !msg) {
        app::ShowPrompt(0, reply);
    } else {
        LogEntry(FlagResetLine(serverAddress, *msg));
    }
    // The stop line follows whatever the branches above showed or logged, naming the server and
    // the position where the job stopped.
    if (!goOn) LogEntry(StoppedLine(serverAddress, position));
    co_return goOn;
}

QCoro::Task<> ToolsPage::btnUpLoadSqlClick() {
    co_await UploadJob(edtSqlPath_, "sell_sql_update_fiel_path");
}

QCoro::Task<> ToolsPage::btnUpLoadPluginsClick() {
    co_await UploadJob(edtPlusPath_, "plugins_file_path");
}

// The local folder is read once, before the job, so editing the box during the job does not change
// it. A server missing an address, the local folder or its server folder gets the missing-value
// line, and the job moves on to the next server.
QCoro::Task<> ToolsPage::UploadJob(QLineEdit* folderBox, const char* serverFolderField) {
    const std::string localFolder = Trimmed(folderBox->text());
    co_await ForEachTargetServer([&]() -> QCoro::Task<> {
        const std::string address = FieldText("fwq_ip");
        const std::string serverFolder = FieldText(serverFolderField);
        if (address.empty() || localFolder.empty() || serverFolder.empty()) {
            LogEntry(kMissingValueText);
            co_return;
        }
        co_await UploadFolder(address, localFolder, serverFolder);
    });
}

QCoro::Task<bool> ToolsPage::UploadFolder(std::string serverAddress, std::string localFolder,
                                          std::string serverFolder) {
    // Nests inside the outer job, so every file of every server shares one operation and one stop
    // flag.
    Job scope(*this);
    Job& job = scope.Current();
    const std::string folder = service::Trim(localFolder);
    // Files are sent in the order this returns; an empty folder returns true without sending
    // anything.
    const std::vector<std::string> names = FolderFileNames(folder);
    const std::string url = service::UploadServiceUrl(serverAddress);
    const int files = static_cast<int>(names.size());
    for (int i = 0; i < files; ++i) {
        if (job.stopped) co_return false;
        const std::string& name = names[static_cast<size_t>(i)];
        const std::string localFile = LocalFilePath(folder, name);
        const std::string serverFile = ServerFilePath(serverFolder, name);
        // The position carries both the server and the file number, for example server 2 of 3,
        // file 4 of 10.
        const std::string position = JobPosition(job.server, job.servers, i + 1, files);
        // Shared so that the text UploadFile writes inside the work can be read after the await.
        auto reply = std::make_shared<std::string>();
        journal::Entry entry;
        entry.operation = journal::kServerUpload;
        entry.target = serverAddress;
        entry.changes = {{"文件", "", serverFile, false}};
        std::function<app::Reply<app::Nothing>()> work = [=] {
            if (!service::UploadFile(url, localFile, serverFile, *reply))
                return app::Reply<app::Nothing>::Failed(*reply);
            return app::Reply<app::Nothing>::Ok({}, *reply);
        };
        std::string refused;
        const app::Reply<app::Nothing> sent =
            co_await job.Write(std::move(entry), std::move(work), position, refused);
        if (!refused.empty()) {
            app::ShowPrompt(0, refused);
            co_return false;
        }
        const bool goOn = !job.stopped;
        if (app::Operation::CloseWaiting()) co_return false;
        // When the server did not answer or the upload was refused, the log line gets the
        // unknown-outcome or busy text in place of the reply.
        if (sent.outcome == app::Outcome::kUnanswered)
            *reply = app::UnknownOutcomeText().toStdString();
        else if (sent.outcome == app::Outcome::kRefused)
            *reply = app::kBusyText;
        // Every file sent gets a log line, whatever its outcome, before the stop is checked.
        LogEntry(UploadLine(serverAddress, localFile, *reply));
        if (!goOn) {
            LogEntry(StoppedLine(serverAddress, position));
            co_return false;
        }
    }
    co_return true;
}

void ToolsPage::btnOpenPathClick() {
    OpenFolder(edtSqlPath_);
}

void ToolsPage::btnOpenPlusPathClick() {
    OpenFolder(edtPlusPath_);
}

// An empty box does nothing, and a path that is not a directory gets a prompt instead.
void ToolsPage::OpenFolder(QLineEdit* folderBox) {
    const QString folder = folderBox->text().trimmed();
    if (folder.isEmpty()) return;
    if (!QFileInfo(folder).isDir()) {
        app::ShowPrompt(0, QStringLiteral("文件夹不存在：") + folder);
        return;
    }
    // A URL of the path, never a command line: the text cannot start anything but the file
    // manager.
    const QUrl url = QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath());
    // An installed opener is used in place of QDesktopServices, and either one's failure is shown
    // as a prompt.
    const bool opened = Opener() ? Opener()(url) : QDesktopServices::openUrl(url);
    if (!opened) app::ShowPrompt(0, QStringLiteral("无法打开文件夹：") + folder);
}

}  // namespace console
