#include "console/tools_page.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/request_runner.h"
#include "app/ui_services.h"
#include "app/widgets.h"
#include "service/data_set_fetch.h"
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

}  // namespace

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
    auto folderRow = [&](const QString& caption, const QString& editName, const QString& upName,
                         const QString& openName) {
        form->addWidget(new QLabel(caption, side));
        auto* line = new QHBoxLayout();
        auto* edit = new QLineEdit(side);
        edit->setObjectName(editName);
        line->addWidget(edit, 1);
        line->addWidget(app::MakeButton(upName, QStringLiteral("上传"), side));
        line->addWidget(app::MakeButton(openName, QStringLiteral("打开文件夹"), side));
        form->addLayout(line);
        return edit;
    };
    edtSqlPath_ = folderRow(QStringLiteral("本地sql脚本路径"), QStringLiteral("edtSqlPath"),
                            QStringLiteral("btnUpLoadSql"), QStringLiteral("btnOpenPath"));
    edtPlusPath_ = folderRow(QStringLiteral("本地插件路径"), QStringLiteral("edtPlusPath"),
                             QStringLiteral("btnUpLoadPlugins"), QStringLiteral("btnOpenPlusPath"));
    form->addStretch(1);
    split->addWidget(cxGrdFwqList_);
    split->addWidget(side);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    column->addWidget(split, 2);
    mmMsg_ = new QPlainTextEdit(this);
    mmMsg_->setObjectName(QStringLiteral("mmMsg"));
    mmMsg_->setLineWrapMode(QPlainTextEdit::NoWrap);
    column->addWidget(mmMsg_, 1);

    connect(btnRfs, &QPushButton::clicked, this, &ToolsPage::btnRfsServerLstClick);
}

void ToolsPage::SetDefaultFolders(const QString& programDir) {
    edtSqlPath_->setText(
        QDir::toNativeSeparators(programDir + QStringLiteral("/zorode/updateQvSellSql")));
    edtPlusPath_->setText(QDir::toNativeSeparators(programDir + QStringLiteral("/zorode/plugins")));
}

void ToolsPage::btnRfsServerLstClick() {
    std::string msg;
    const std::string phone = app::Session().user_phone;
    const std::string url = service::DataServiceUrl();
    app::RunRequest([&] {
        service::FetchDataSet(phone, url, "SELECT * FROM [zaRorudIdodiv].[dbo].[cloud_fwq_list]",
                              cdsFwqList_, "N", "1", "1", "getdate()", msg);
    });
    if (!service::SameTextIgnoreCase(msg, service::kSuccess)) {
        app::ShowPrompt(0, msg);
        return;
    }
    cxGrdFwqList_->DataSetChanged();
}

}  // namespace console
