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
#include <optional>

#include "app/grid_state.h"
#include "app/last_folders.h"
#include "app/outside_text.h"
#include "app/request_runner.h"
#include "app/ui_services.h"
#include "app/waiting.h"
#include "app/widgets.h"
#include "console/server_jobs.h"
#include "service/cancel.h"
#include "service/data_set_fetch.h"
#include "service/file_upload.h"
#include "service/service_request.h"
#include "service/settings.h"
#include "service/text.h"

namespace console {
namespace {

struct ServerColumn {
    const char* field;
    const char* caption;
};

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

ToolsPage::FolderOpener& Opener() {
    static ToolsPage::FolderOpener opener;
    return opener;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string Trimmed(const QString& text) {
    return service::Trim(text.toStdString());
}

}  // namespace

// One job over one or more servers: one operation for all its requests (one cover, one 取消
// offered once, counted from its start), where it is for the hint, and whether it is to stop.
struct ToolsPage::Job {
    explicit Job(ToolsPage& page) : page_(page), outer_(page.job_) {
        if (outer_) return;
        page_.job_ = this;
        operation_.emplace(QStringLiteral("加载中..."));
    }
    ~Job() {
        if (outer_) return;
        operation_.reset();
        page_.job_ = nullptr;
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // The job in force: this one, or the one it runs inside.
    Job& Current() { return outer_ ? *outer_ : *this; }

    // Runs one service routine; false when the job is to stop after it (取消, a close, or
    // another request pending). unanswered tells whether it went out without an answer.
    bool Request(const std::function<void()>& work, const std::string& position, bool& unanswered) {
        Job& job = Current();
        unanswered = false;
        if (job.stopped) return false;
        const app::RequestEnd end = app::RunRequest(work, Q(position));
        unanswered = end == app::RequestEnd::kUnanswered;
        if (end == app::RequestEnd::kRefused || app::Operation::Cancelled() ||
            app::CloseRequested()) {
            job.stopped = true;
        }
        return !job.stopped;
    }

    // A write: as Request, recorded in the journal of writes first. work says whether the
    // server did it and sets the words to record. False, with refused set, when the journal
    // could not record it (nothing was sent).
    bool Write(journal::Entry entry, const std::function<bool(std::string& text)>& work,
               const std::string& position, bool& unanswered, std::string& refused) {
        Job& job = Current();
        unanswered = false;
        if (job.stopped) return false;
        std::string text;
        const app::RequestEnd end = app::RunWrite(std::move(entry), work, text, Q(position));
        unanswered = end == app::RequestEnd::kUnanswered;
        if (end == app::RequestEnd::kRefused && text != app::kBusyText) refused = text;
        if (end == app::RequestEnd::kRefused || app::Operation::Cancelled() ||
            app::CloseRequested()) {
            job.stopped = true;
        }
        return !job.stopped;
    }

    int server = 1;
    int servers = 1;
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

    connect(btnRfs, &QPushButton::clicked, this, &ToolsPage::btnRfsServerLstClick);
    connect(btnFlag, &QPushButton::clicked, this, &ToolsPage::btnUpdateServerDbVerClick);
    connect(sql.upload, &QPushButton::clicked, this, &ToolsPage::btnUpLoadSqlClick);
    connect(sql.open, &QPushButton::clicked, this, &ToolsPage::btnOpenPathClick);
    connect(plugins.upload, &QPushButton::clicked, this, &ToolsPage::btnUpLoadPluginsClick);
    connect(plugins.open, &QPushButton::clicked, this, &ToolsPage::btnOpenPlusPathClick);
    for (const auto& [row, use] : {std::pair{sql, app::FolderUse::kUploadSql},
                                   std::pair{plugins, app::FolderUse::kUploadPlugins}}) {
        connect(row.upload, &QPushButton::clicked, row.edit, [edit = row.edit, use] {
            if (QFileInfo(edit->text().trimmed()).isDir())
                app::RememberFolderOf(use, edit->text().trimmed());
        });
    }
}

void ToolsPage::SetDefaultFolders(const QString& programDir) {
    const QString sql = app::RememberedFolder(app::FolderUse::kUploadSql);
    const QString plugins = app::RememberedFolder(app::FolderUse::kUploadPlugins);
    edtSqlPath_->setText(QDir::toNativeSeparators(
        sql.isEmpty() ? programDir + QStringLiteral("/zorode/updateQvSellSql") : sql));
    edtPlusPath_->setText(QDir::toNativeSeparators(
        plugins.isEmpty() ? programDir + QStringLiteral("/zorode/plugins") : plugins));
}

ToolsPage::FolderOpener ToolsPage::SetFolderOpener(FolderOpener opener) {
    FolderOpener previous = std::move(Opener());
    Opener() = std::move(opener);
    return previous;
}

void ToolsPage::btnRfsServerLstClick() {
    std::string msg;
    const std::string phone = app::Session().user_phone;
    const std::string url = service::DataServiceUrl();
    if (app::RunRequest([&] {
            service::FetchDataSet(phone, url,
                                  "SELECT * FROM [zaRorudIdodiv].[dbo].[cloud_fwq_list]",
                                  cdsFwqList_, "N", "1", "1", "getdate()", msg);
        }) == app::RequestEnd::kRefused) {
        msg = app::kBusyText;
    }
    if (!service::SameTextIgnoreCase(msg, service::kSuccess)) {
        app::ShowPrompt(0, msg);
        return;
    }
    cxGrdFwqList_->DataSetChanged();
}

std::vector<int> ToolsPage::TargetRecords() {
    const int focused = cxGrdFwqList_->FocusedRow();
    const int current = focused >= 0 ? cxGrdFwqList_->Model()->SourceRow(focused) : -1;
    const int rows = cdsFwqList_.Active() ? cdsFwqList_.RecordCount() : 0;
    return TargetRows(rows, current, chkAllServer_->isChecked());
}

void ToolsPage::SelectRecord(int record) {
    // Sorting by a header moves the grid's rows, not the list's records.
    for (int row = 0; row < cxGrdFwqList_->RowCount(); ++row) {
        if (cxGrdFwqList_->Model()->SourceRow(row) == record) {
            cxGrdFwqList_->SetFocusedRow(row);
            break;
        }
    }
    cdsFwqList_.SetRecNo(record + 1);
}

std::string ToolsPage::FieldText(const char* field) {
    platform::Field* f = cdsFwqList_.FindField(field);
    return f ? service::Trim(f->AsString()) : std::string();
}

void ToolsPage::Log(const std::string& line) {
    // A server's reply in the log can neither add lines of its own nor turn the line around.
    mmMsg_->appendPlainText(app::OutsideText(line));
}

void ToolsPage::LogEntry(const std::string& line) {
    Log(line);
    Log(kLogSeparator);
}

void ToolsPage::ForEachTargetServer(const std::function<void()>& step) {
    const std::vector<int> records = TargetRecords();
    if (records.empty()) return;
    Job job(*this);
    job.servers = static_cast<int>(records.size());
    for (int k = 0; k < job.servers && !job.stopped; ++k) {
        job.server = k + 1;
        SelectRecord(records[static_cast<size_t>(k)]);
        step();
    }
}

void ToolsPage::btnUpdateServerDbVerClick() {
    ForEachTargetServer([this] {
        const std::string address = FieldText("fwq_ip");
        const std::string phone = FieldText("ys_phone_no");
        if (address.empty() || phone.empty()) return;
        ResetServerUpdateFlag(address, phone);
    });
}

bool ToolsPage::ResetServerUpdateFlag(const std::string& serverAddress,
                                      const std::string& phoneNo) {
    Job scope(*this);
    Job& job = scope.Current();
    const std::string position = JobPosition(job.server, job.servers);
    const std::string phone = service::Trim(phoneNo);
    const std::string url = service::CloudRegistrationUrl(serverAddress);
    std::string reply;
    bool posted = false;
    bool unanswered = false;
    journal::Entry entry;
    entry.operation = journal::kServerResetFlag;
    entry.target = serverAddress;
    entry.changes = {{"更新标志", "", "0", false}};
    std::string refused;
    const bool goOn = job.Write(
        std::move(entry),
        [&](std::string& text) {
            posted =
                service::PostServiceRequest(phone, "1001", FlagResetJson(), "UPDATE_DB_VER_TO_ZERO",
                                            url, service::kClientFrom, reply);
            const std::optional<std::string> msg = posted ? ReplyMessage(reply) : std::nullopt;
            text = msg.value_or(reply);
            return msg.has_value();
        },
        position, unanswered, refused);
    if (!refused.empty()) {
        app::ShowPrompt(0, refused);
        return false;
    }
    if (app::CloseRequested()) return false;
    if (unanswered) {
        // The flag may have been reset: the log keeps it for the user to check.
        LogEntry(FlagResetLine(serverAddress, app::UnknownOutcomeText().toStdString()));
        app::ShowPrompt(0, app::UnknownOutcomeText());
    } else if (!posted) {
        // A call cut short by 取消 is no news to the user; the stop line says where.
        if (goOn) app::ShowPrompt(0, reply);
    } else if (const std::optional<std::string> msg = ReplyMessage(reply); !msg) {
        app::ShowPrompt(0, reply);
    } else {
        LogEntry(FlagResetLine(serverAddress, *msg));
    }
    if (!goOn) LogEntry(StoppedLine(serverAddress, position));
    return goOn;
}

void ToolsPage::btnUpLoadSqlClick() {
    UploadJob(edtSqlPath_, "sell_sql_update_fiel_path");
}

void ToolsPage::btnUpLoadPluginsClick() {
    UploadJob(edtPlusPath_, "plugins_file_path");
}

void ToolsPage::UploadJob(QLineEdit* folderBox, const char* serverFolderField) {
    const std::string localFolder = Trimmed(folderBox->text());
    ForEachTargetServer([&] {
        const std::string address = FieldText("fwq_ip");
        const std::string serverFolder = FieldText(serverFolderField);
        if (address.empty() || localFolder.empty() || serverFolder.empty()) {
            LogEntry(kMissingValueText);
            return;
        }
        UploadFolder(address, localFolder, serverFolder);
    });
}

bool ToolsPage::UploadFolder(const std::string& serverAddress, const std::string& localFolder,
                             const std::string& serverFolder) {
    Job scope(*this);
    Job& job = scope.Current();
    const std::string folder = service::Trim(localFolder);
    const std::vector<std::string> names = FolderFileNames(folder);
    const std::string url = service::UploadServiceUrl(serverAddress);
    const int files = static_cast<int>(names.size());
    for (int i = 0; i < files; ++i) {
        if (job.stopped) return false;
        const std::string& name = names[static_cast<size_t>(i)];
        const std::string localFile = LocalFilePath(folder, name);
        const std::string serverFile = ServerFilePath(serverFolder, name);
        const std::string position = JobPosition(job.server, job.servers, i + 1, files);
        std::string reply;
        bool unanswered = false;
        journal::Entry entry;
        entry.operation = journal::kServerUpload;
        entry.target = serverAddress;
        entry.changes = {{"文件", "", serverFile, false}};
        std::string refused;
        const bool goOn = job.Write(
            std::move(entry),
            [&](std::string& text) {
                const bool sent = service::UploadFile(url, localFile, serverFile, reply);
                text = reply;
                return sent;
            },
            position, unanswered, refused);
        if (!refused.empty()) {
            app::ShowPrompt(0, refused);
            return false;
        }
        if (app::CloseRequested()) return false;
        if (unanswered) reply = app::UnknownOutcomeText().toStdString();
        LogEntry(UploadLine(serverAddress, localFile, reply));
        if (!goOn) {
            LogEntry(StoppedLine(serverAddress, position));
            return false;
        }
    }
    return true;
}

void ToolsPage::btnOpenPathClick() {
    OpenFolder(edtSqlPath_);
}

void ToolsPage::btnOpenPlusPathClick() {
    OpenFolder(edtPlusPath_);
}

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
    const bool opened = Opener() ? Opener()(url) : QDesktopServices::openUrl(url);
    if (!opened) app::ShowPrompt(0, QStringLiteral("无法打开文件夹：") + folder);
}

}  // namespace console
