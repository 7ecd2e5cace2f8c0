#include "console/main_frame.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "app/frame_switcher.h"
#include "app/main_window.h"
#include "app/ui_services.h"
#include "app/waiting.h"
#include "service/data_set_fetch.h"
#include "service/settings.h"
#include "service/sql_text.h"
#include "service/text.h"

namespace console {
namespace {

const QColor kBarBlue(0x1E, 0x88, 0xE5);
constexpr int kFieldFrom = 13;  // "Grd_Sh_Info_" + field name
const char* kMerchantView = "[zaRorudIdodiv].[dbo].[v_user_list]";

struct MerchantColumn {
    const char* field;
    const char* caption;
    app::ValueType type;
    bool readOnly;
    int width;
};

const MerchantColumn kMerchantColumns[] = {
    {"soft_bb", "软件版本", app::ValueType::kText, false, 80},
    {"user_phone", "手机号码", app::ValueType::kText, true, 110},
    {"user_name", "联系人名", app::ValueType::kText, true, 90},
    {"mall_name", "门店名称", app::ValueType::kText, true, 150},
    {"address", "门店地址", app::ValueType::kText, true, 180},
    {"nf_money", "年费", app::ValueType::kCurrency, true, 80},
    {"creat_time", "注册时间", app::ValueType::kText, true, 140},
    {"last_login_time", "最后登录时间", app::ValueType::kText, true, 140},
    {"bz_memo", "备注", app::ValueType::kText, false, 120},
    {"partner_phone", "开户人手机号", app::ValueType::kText, false, 110},
    {"partner_name", "开户人姓名", app::ValueType::kText, true, 90},
    {"user_ip", "服务器地址", app::ValueType::kText, true, 110},
    {"db_name", "数据库名", app::ValueType::kText, false, 110},
};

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

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

// The merchant grid and its twin on the sub-agent page: thirteen columns, count and sums.
app::QvGrid* MerchantGrid(const QString& gridName, const QString& viewName, QWidget* parent) {
    auto* grid = new app::QvGrid(viewName, parent);
    grid->setObjectName(gridName);
    int phoneColumn = -1;
    int feeColumn = -1;
    for (const MerchantColumn& c : kMerchantColumns) {
        app::GridColumn column;
        column.name = QStringLiteral("Grd_Sh_Info_") + Q(c.field);
        column.caption = Q(c.caption);
        column.type = c.type;
        column.readOnly = c.readOnly;
        column.fieldName = Q(c.field);
        column.width = c.width;
        const int index = grid->AddColumn(column);
        if (column.fieldName == QStringLiteral("user_phone")) phoneColumn = index;
        if (column.fieldName == QStringLiteral("nf_money")) feeColumn = index;
    }
    grid->AddSummary({app::SummaryKind::kCount, phoneColumn, QStringLiteral("共：0条")});
    grid->AddSummary({app::SummaryKind::kSum, feeColumn, QStringLiteral("0.00")});
    grid->AddSummary({app::SummaryKind::kSum, -1, QStringLiteral("0.00")});
    grid->AddSummary({app::SummaryKind::kSum, -1, QStringLiteral("0.00")});
    return grid;
}

QPushButton* BarButton(const QString& name, const QString& caption, QStyle::StandardPixmap icon,
                       QWidget* parent) {
    auto* button = new QPushButton(parent->style()->standardIcon(icon), caption, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setFixedHeight(30);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; border: none; padding: 0 14px; font-size: 13px; }"
        "QPushButton:hover { background: rgba(255,255,255,40); }"));
    return button;
}

QPushButton* Button(const QString& name, const QString& caption, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

QLabel* Label(const QString& name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

QLabel* PageLabel(const QString& name, const QString& text, bool underline, QWidget* parent) {
    QLabel* label = Label(name, text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (underline) {
        QFont f = label->font();
        f.setUnderline(true);
        label->setFont(f);
    }
    return label;
}

bool IsSuccess(const std::string& msg) {
    return service::SameTextIgnoreCase(msg, service::kSuccess);
}

}  // namespace

QPointer<TfamMain>& famMain() {
    static QPointer<TfamMain> frame;
    return frame;
}

void InstallConsole() {
    app::SetConsoleLauncher([] {
        if (!app::frmMain()) return;
        if (app::ShowFrame(famMain(), app::frmMain()->Host())) famMain()->famMain_Int();
    });
}

QString BuildColumnList(const app::QvGrid& view, int from) {
    QStringList names;
    for (int c = view.ColumnCount() - 1; c >= 0; --c)
        names << view.Column(c).name.mid(from - 1);
    return names.join(u',');
}

void FillGridFromDataSet(platform::ClientDataSet& dataSet, app::QvGrid& view, std::string& result,
                         int from) {
    result = "0";
    try {
        if (dataSet.IsEmpty()) {
            result = "1";
            return;
        }
        std::vector<platform::Field*> fields;
        for (int c = 0; c < view.ColumnCount(); ++c) {
            fields.push_back(&dataSet.FieldByName(view.Column(c).name.mid(from - 1).toStdString()));
        }
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
            const int row = view.AppendRow();
            for (int c = 0; c < view.ColumnCount(); ++c) {
                platform::Field& field = *fields[static_cast<size_t>(c)];
                if (view.Column(c).type == app::ValueType::kCurrency) {
                    view.SetValue(row, c, field.AsCurrency().ToDouble());
                } else {
                    view.SetValue(row, c, QString::fromStdString(service::Trim(field.AsString())));
                }
            }
        }
        result = "1";
    } catch (const std::exception& e) {
        result = e.what();
    }
}

std::string MerchantListSql(const std::string& selectList, const std::string& partnerPhone,
                            const std::string& searchText, bool fuzzy) {
    using service::SqlLiteral;
    std::string sql = "select " + selectList + " from " + kMerchantView +
                      "  where ([partner_phone] = " + SqlLiteral(partnerPhone) +
                      " or isnull([p_user_phone],'')=" + SqlLiteral(partnerPhone) + ")";
    if (!searchText.empty()) {
        const std::string t = service::Trim(searchText);
        if (fuzzy) {
            const std::string like = SqlLiteral("%" + t + "%");
            sql += " and (user_phone like " + like + " or user_name like " + like +
                   " or mall_name like " + like + ")";
        } else {
            const std::string exact = SqlLiteral(t);
            sql += " and (user_phone = " + exact + " or user_name = " + exact +
                   " or mall_name = " + exact + ")";
        }
    }
    return sql;
}

TfamMain::TfamMain(QWidget* owner) : QFrame(owner) {
    setObjectName(QStringLiteral("famMain"));
    resize(1344, 708);
    cdsData_.SetName("cdsData");
    cdsFwqList_.SetName("cdsFwqList");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* pnlMenuMain = new QFrame(this);
    pnlMenuMain->setObjectName(QStringLiteral("pnlMenuMain"));
    pnlMenuMain->setFixedHeight(34);
    pnlMenuMain->setAutoFillBackground(true);
    QPalette blue = pnlMenuMain->palette();
    blue.setColor(QPalette::Window, kBarBlue);
    pnlMenuMain->setPalette(blue);
    auto* bar = new QHBoxLayout(pnlMenuMain);
    bar->setContentsMargins(4, 2, 4, 2);
    bar->setSpacing(2);
    btnSh_ = BarButton(QStringLiteral("btnSh"), QStringLiteral("商户管理"),
                       QStyle::SP_FileDialogListView, pnlMenuMain);
    btnXjDl_ = BarButton(QStringLiteral("btnXjDl"), QStringLiteral("下级代理"),
                         QStyle::SP_DirHomeIcon, pnlMenuMain);
    btnXjDl_->setVisible(false);
    btnNbGj_ = BarButton(QStringLiteral("btnNbGj"), QStringLiteral("内部工具"),
                         QStyle::SP_DriveNetIcon, pnlMenuMain);
    btnXt_ = BarButton(QStringLiteral("btnXt"), QStringLiteral("关闭系统"),
                       QStyle::SP_DialogCloseButton, pnlMenuMain);
    bar->addWidget(btnSh_);
    bar->addWidget(btnXjDl_);
    bar->addWidget(btnNbGj_);
    bar->addStretch(1);
    bar->addWidget(btnXt_);
    layout->addWidget(pnlMenuMain);

    pgMain_ = new QTabWidget(this);
    pgMain_->setObjectName(QStringLiteral("pgMain"));
    pgMain_->tabBar()->hide();
    pgMain_->setDocumentMode(true);
    tbShGl_ = BuildMerchantPage();
    tbXjDl_ = BuildSubAgentPage();
    tbNbGj_ = BuildToolsPage();
    pgMain_->addTab(tbShGl_, QStringLiteral("商户管理"));
    pgMain_->addTab(tbXjDl_, QStringLiteral("下级代理"));
    pgMain_->addTab(tbNbGj_, QStringLiteral("内部工具"));
    pgMain_->setCurrentWidget(tbShGl_);
    layout->addWidget(pgMain_, 1);
    layout->addWidget(BuildStatusBar());

    connect(btnSh_, &QPushButton::clicked, this, &TfamMain::btnShClick);
    connect(btnXjDl_, &QPushButton::clicked, this, &TfamMain::btnXjDlClick);
    connect(btnNbGj_, &QPushButton::clicked, this, &TfamMain::btnNbGjClick);
    connect(btnXt_, &QPushButton::clicked, this, &TfamMain::btnXtClick);

    ApplyVisibilityRules();
}

QWidget* TfamMain::BuildMerchantPage() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("tbShGl"));
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* pnlLeft = new QFrame(page);
    pnlLeft->setObjectName(QStringLiteral("pnlLeft"));
    pnlLeft->setFixedWidth(225);
    pnlLeft->setFrameShape(QFrame::StyledPanel);
    auto* left = new QVBoxLayout(pnlLeft);
    left->setContentsMargins(12, 16, 12, 12);
    left->setSpacing(12);
    lblPartnerName_ = Label(QStringLiteral("lblPartnerName"), QString(), pnlLeft);
    QFont big = lblPartnerName_->font();
    big.setPixelSize(16);
    big.setBold(true);
    lblPartnerName_->setFont(big);
    lblReg_ = Label(QStringLiteral("lblReg"), QStringLiteral("已开通商户 5 余 0"), pnlLeft);
    lblMall_ = Label(QStringLiteral("lblMall"), QStringLiteral("已新增门店 5 余 0"), pnlLeft);
    left->addWidget(lblPartnerName_);
    left->addWidget(lblReg_);
    left->addWidget(lblMall_);
    left->addStretch(1);
    row->addWidget(pnlLeft);

    auto* right = new QVBoxLayout();
    right->setContentsMargins(6, 6, 6, 0);
    right->setSpacing(6);
    auto* tools = new QHBoxLayout();
    edtSearch_ = new app::ButtonEdit(QStringLiteral("edtSearch"), QStringLiteral("查询"), 50, page);
    edtSearch_->setPlaceholderText(QStringLiteral("手机号,联系人名,公司名称"));
    edtSearch_->setFixedWidth(320);
    chkMhSearch_ = new QCheckBox(QStringLiteral("模糊查询"), page);
    chkMhSearch_->setObjectName(QStringLiteral("chkMhSearch"));
    chkMhSearch_->setChecked(true);
    QPushButton* btnAdd = Button(QStringLiteral("btnAdd"), QStringLiteral("新增"), page);
    QPushButton* btnEdit = Button(QStringLiteral("btnEdit"), QStringLiteral("修改"), page);
    QPushButton* btnMallInfo =
        Button(QStringLiteral("btnMallInfo"), QStringLiteral("门店信息"), page);
    QPushButton* btnDel = Button(QStringLiteral("btnDel"), QStringLiteral("导出"), page);
    btnDel->setVisible(false);
    tools->addWidget(edtSearch_);
    tools->addWidget(chkMhSearch_);
    tools->addWidget(btnAdd);
    tools->addWidget(btnEdit);
    tools->addWidget(btnMallInfo);
    tools->addWidget(btnDel);
    tools->addStretch(1);
    right->addLayout(tools);

    cxGrd_ = MerchantGrid(QStringLiteral("cxGrd"), QStringLiteral("Grd_Sh_Info"), page);
    right->addWidget(cxGrd_, 1);

    auto* paging = new QHBoxLayout();
    chkFy_ = new QCheckBox(QStringLiteral("分页查询  每页"), page);
    chkFy_->setObjectName(QStringLiteral("chkFy"));
    chkFy_->setChecked(true);
    edtPageSize_ = new QSpinBox(page);
    edtPageSize_->setObjectName(QStringLiteral("edtPageSize"));
    edtPageSize_->setRange(50, 3000);
    edtPageSize_->setValue(50);
    edtPageSize_->setFixedWidth(80);
    lblFyInfo_ = Label(QStringLiteral("lblFyInfo"), QStringLiteral("共：5页 100条"), page);
    paging->addWidget(chkFy_);
    paging->addWidget(edtPageSize_);
    paging->addWidget(Label(QStringLiteral("lblPageSizeUnit"), QStringLiteral("条"), page));
    paging->addSpacing(12);
    paging->addWidget(lblFyInfo_);
    paging->addStretch(1);
    paging->addWidget(PageLabel(QStringLiteral("lblPgHome"), QStringLiteral("首页"), true, page));
    paging->addWidget(PageLabel(QStringLiteral("lblPagePre"), QStringLiteral("<<"), false, page));
    paging->addWidget(PageLabel(QStringLiteral("lblNowPage"), QStringLiteral("1/1"), false, page));
    paging->addWidget(PageLabel(QStringLiteral("lblPageNext"), QStringLiteral(">>"), false, page));
    paging->addWidget(PageLabel(QStringLiteral("lblPageEnd"), QStringLiteral("尾页"), true, page));
    right->addLayout(paging);
    row->addLayout(right, 1);

    connect(edtSearch_, &QLineEdit::returnPressed, this, &TfamMain::edtSearchKeyPress);
    connect(edtSearch_, &app::ButtonEdit::buttonClicked, this,
            &TfamMain::edtSearchPropertiesButtonClick);
    connect(btnAdd, &QPushButton::clicked, this, &TfamMain::btnAddClick);
    connect(btnEdit, &QPushButton::clicked, this, &TfamMain::btnEditClick);
    connect(btnMallInfo, &QPushButton::clicked, this, &TfamMain::btnMallInfoClick);
    connect(cxGrd_, &app::QvGrid::cellDoubleClicked, this, &TfamMain::Grd_Sh_InfoCellDblClick);
    return page;
}

QWidget* TfamMain::BuildSubAgentPage() {
    // Reachable by nobody yet; its controls share the merchant page's handlers.
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("tbXjDl"));
    auto* column = new QVBoxLayout(page);
    auto* tools = new QHBoxLayout();
    edtXjDlSearch_ =
        new app::ButtonEdit(QStringLiteral("edtXjDlSearch"), QStringLiteral("查询"), 50, page);
    edtXjDlSearch_->setPlaceholderText(QStringLiteral("手机号,联系人名,公司名称"));
    edtXjDlSearch_->setFixedWidth(320);
    auto* chkXjDlMhSearch = new QCheckBox(QStringLiteral("模糊查询"), page);
    chkXjDlMhSearch->setObjectName(QStringLiteral("chkXjDlMhSearch"));
    chkXjDlMhSearch->setChecked(true);
    QPushButton* btnXjDlAdd = Button(QStringLiteral("btnXjDlAdd"), QStringLiteral("新增"), page);
    QPushButton* btnXjDlEdit = Button(QStringLiteral("btnXjDlEdit"), QStringLiteral("修改"), page);
    btnXjDlEdit->setVisible(false);
    tools->addWidget(edtXjDlSearch_);
    tools->addWidget(chkXjDlMhSearch);
    tools->addWidget(btnXjDlAdd);
    tools->addWidget(btnXjDlEdit);
    tools->addStretch(1);
    column->addLayout(tools);
    grdXjDl_ = MerchantGrid(QStringLiteral("grdXjDl"), QStringLiteral("grdXjDlView"), page);
    column->addWidget(grdXjDl_, 1);

    connect(edtXjDlSearch_, &QLineEdit::returnPressed, this, &TfamMain::edtSearchKeyPress);
    connect(edtXjDlSearch_, &app::ButtonEdit::buttonClicked, this,
            &TfamMain::edtSearchPropertiesButtonClick);
    connect(btnXjDlAdd, &QPushButton::clicked, this, &TfamMain::btnAddClick);
    connect(grdXjDl_, &app::QvGrid::cellDoubleClicked, this, &TfamMain::Grd_Sh_InfoCellDblClick);
    return page;
}

QWidget* TfamMain::BuildToolsPage() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("tbNbGj"));
    auto* column = new QVBoxLayout(page);
    auto* split = new QSplitter(Qt::Horizontal, page);
    cxGrdFwqList_ = new app::QvGrid(QStringLiteral("GrdFwqLst"), split);
    cxGrdFwqList_->setObjectName(QStringLiteral("cxGrdFwqList"));
    cxGrdFwqList_->SetFooterVisible(false);
    for (const ServerColumn& c : kServerColumns) {
        app::GridColumn gc;
        gc.name = QStringLiteral("GrdFwqLst") + Q(c.field);
        gc.caption = Q(c.caption);
        gc.fieldName = Q(c.field);
        gc.readOnly = true;
        gc.width = 110;
        cxGrdFwqList_->AddColumn(gc);
    }
    cxGrdFwqList_->BindDataSet(&cdsFwqList_);

    auto* side = new QWidget(split);
    auto* form = new QVBoxLayout(side);
    auto* top = new QHBoxLayout();
    QPushButton* btnRfs = Button(QStringLiteral("btnRfsServerLst"), QStringLiteral("刷新"), side);
    QPushButton* btnFlag =
        Button(QStringLiteral("btnUpdateServerDbVer"), QStringLiteral("修改更新标志"), side);
    auto* chkAllServer = new QCheckBox(QStringLiteral("全部服务器"), side);
    chkAllServer->setObjectName(QStringLiteral("chkAllServer"));
    top->addWidget(btnRfs);
    top->addWidget(btnFlag);
    top->addWidget(chkAllServer);
    top->addStretch(1);
    form->addLayout(top);
    auto folderRow = [&](const QString& caption, const QString& editName, const QString& upName,
                         const QString& openName, QLineEdit*& edit) {
        form->addWidget(new QLabel(caption, side));
        auto* line = new QHBoxLayout();
        edit = new QLineEdit(side);
        edit->setObjectName(editName);
        line->addWidget(edit, 1);
        line->addWidget(Button(upName, QStringLiteral("上传"), side));
        line->addWidget(Button(openName, QStringLiteral("打开文件夹"), side));
        form->addLayout(line);
    };
    folderRow(QStringLiteral("本地sql脚本路径"), QStringLiteral("edtSqlPath"),
              QStringLiteral("btnUpLoadSql"), QStringLiteral("btnOpenPath"), edtSqlPath_);
    folderRow(QStringLiteral("本地插件路径"), QStringLiteral("edtPlusPath"),
              QStringLiteral("btnUpLoadPlugins"), QStringLiteral("btnOpenPlusPath"), edtPlusPath_);
    form->addStretch(1);
    split->addWidget(cxGrdFwqList_);
    split->addWidget(side);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    column->addWidget(split, 2);
    mmMsg_ = new QPlainTextEdit(page);
    mmMsg_->setObjectName(QStringLiteral("mmMsg"));
    mmMsg_->setLineWrapMode(QPlainTextEdit::NoWrap);
    column->addWidget(mmMsg_, 1);

    connect(btnRfs, &QPushButton::clicked, this, &TfamMain::btnRfsServerLstClick);
    connect(cxGrdFwqList_, &app::QvGrid::cellDoubleClicked, this, [] {});
    return page;
}

QWidget* TfamMain::BuildStatusBar() {
    auto* pnlBottom = new QFrame(this);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    pnlBottom->setFixedHeight(29);
    pnlBottom->setFrameShape(QFrame::StyledPanel);
    auto* bar = new QHBoxLayout(pnlBottom);
    bar->setContentsMargins(6, 0, 6, 0);
    auto* picture = new QLabel(pnlBottom);
    picture->setPixmap(style()->standardIcon(QStyle::SP_FileDialogInfoView).pixmap(16, 16));
    lblUserInfo_ =
        Label(QStringLiteral("lblUserInfo"), QStringLiteral("管理员 欢迎你！"), pnlBottom);
    lblClock_ = Label(QStringLiteral("lblClock"), QString(), pnlBottom);
    bar->addWidget(picture);
    bar->addWidget(lblUserInfo_);
    bar->addStretch(1);
    bar->addWidget(Label(QStringLiteral("lblVersion"), QStringLiteral("V1"), pnlBottom));
    bar->addSpacing(12);
    bar->addWidget(lblClock_);
    auto tick = [this] { lblClock_->setText(app::FormatDateTime(QDateTime::currentDateTime())); };
    tick();
    auto* clock = new QTimer(this);
    clock->setInterval(1000);
    connect(clock, &QTimer::timeout, this, tick);
    clock->start();
    return pnlBottom;
}

void TfamMain::ApplyVisibilityRules() {
    const service::PartnerSession& session = app::Session();
    if (!app::SameAsServicePhone(session.user_phone)) {
        btnNbGj_->setVisible(false);
        for (const QString& name :
             {QStringLiteral("Grd_Sh_Info_user_ip"), QStringLiteral("Grd_Sh_Info_db_name")}) {
            cxGrd_->SetColumnVisible(cxGrd_->ColumnIndex(name), false);
        }
    }
    if (!app::SameAsServicePhone(session.p_user_phone)) btnXjDl_->setVisible(false);
}

void TfamMain::famMain_Int() {
    const QString dir = QCoreApplication::applicationDirPath();
    edtSqlPath_->setText(QDir::toNativeSeparators(dir + QStringLiteral("/zorode/updateQvSellSql")));
    edtPlusPath_->setText(QDir::toNativeSeparators(dir + QStringLiteral("/zorode/plugins")));
    btnShClick();
}

void TfamMain::btnShClick() {
    const service::PartnerSession& s = app::Session();
    auto q = [](const std::string& v) { return QString::fromStdString(v); };
    pgMain_->setCurrentWidget(tbShGl_);
    lblPartnerName_->setText(q(s.user_name) + QStringLiteral("你好"));
    lblReg_->setText(QStringLiteral("已开通商户：") + q(s.reg_user_num) + QStringLiteral(" 余：") +
                     q(s.can_reg_user_num));
    lblMall_->setText(QStringLiteral("已新增门店：") + q(s.add_mall_num) + QStringLiteral(" 余：") +
                      q(s.can_add_mall_num));
    lblUserInfo_->setText(q(s.user_name));
    edtSearch_->clear();
    edtSearchPropertiesButtonClick();
}

void TfamMain::btnXjDlClick() {
    pgMain_->setCurrentWidget(tbXjDl_);
}

void TfamMain::btnNbGjClick() {
    pgMain_->setCurrentWidget(tbNbGj_);
    btnRfsServerLstClick();
}

void TfamMain::btnXtClick() {
    app::TerminateApplication();
}

void TfamMain::edtSearchKeyPress() {
    pvNowPage_ = 1;
    QueryMerchants(edtSearch_->text());
}

void TfamMain::edtSearchPropertiesButtonClick() {
    pvNowPage_ = 1;
    QueryMerchants(edtSearch_->text());
}

void TfamMain::ReportMerchantFetch(const std::string& msg) {
    if (!IsSuccess(msg)) app::ShowPrompt(0, msg);
}

void TfamMain::QueryMerchants(const QString& searchText) {
    lblFyInfo_->setText(QStringLiteral("共：0 条"));
    if (pgMain_->currentWidget() != tbShGl_) return;
    const std::string selectList = BuildColumnList(*cxGrd_, kFieldFrom).toStdString();

    cxGrd_->SetRowCount(0);
    cxGrd_->BeginUpdate();
    // Whatever happens below, the grid ends its batch, takes the focus and the indicator goes.
    struct CleanUp {
        app::QvGrid* grid;
        ~CleanUp() {
            grid->EndUpdate();
            grid->View()->setFocus();
            grid->SetFocusedRow(0);
            app::HideWaiting();
        }
    } cleanUp{cxGrd_};

    try {
        const std::string sql =
            MerchantListSql(selectList, app::Session().user_phone, searchText.toStdString(),
                            chkMhSearch_->isChecked());
        app::ShowWaiting(QStringLiteral("1/1"));
        QApplication::processEvents();
        if (!chkFy_->isChecked()) pvNowPage_ = 1;
        bool numeric = false;
        int pageSize = edtPageSize_->cleanText().trimmed().toInt(&numeric);
        if (!numeric) pageSize = 50;
        const std::string size = std::to_string(pageSize);
        auto fetch = [&](int page) {
            std::string msg;
            service::FetchDataSet("jwGetCds", service::DataServiceUrl(), sql, cdsData_, "Y",
                                  std::to_string(page), size, "creat_time desc", msg);
            return msg;
        };

        std::string msg = fetch(pvNowPage_);
        if (!IsSuccess(msg)) {
            app::ShowPrompt(0, msg);
            return;
        }
        if (cdsData_.IsEmpty()) return;
        cdsData_.First();
        pvTotalPage_ = cdsData_.FieldByName("TP").AsInteger();
        lblFyInfo_->setText(
            QStringLiteral("共：") + QString::fromStdString(cdsData_.FieldByName("TR").AsString()) +
            QStringLiteral(" 条，") +
            QString::fromStdString(cdsData_.FieldByName("TP").AsString()) + QStringLiteral(" 页"));
        std::string result;
        FillGridFromDataSet(cdsData_, *cxGrd_, result, kFieldFrom);
        if (result != "1") {
            app::ShowPrompt(0, result);
            return;
        }
        if (chkFy_->isChecked()) return;

        const auto answer = app::AskInformationQuestion(
            QStringLiteral("请注意:加载全部数据将需要较长时间等待，是否继续？"));
        if (answer != QMessageBox::Yes) {
            chkFy_->setChecked(true);
            return;
        }
        if (pvTotalPage_ <= 1) return;
        for (int page = 2; page <= pvTotalPage_; ++page) {
            app::SetWaitingHint(QString::number(page) + u'/' + QString::number(pvTotalPage_));
            QApplication::processEvents();
            pvNowPage_ = page;
            msg = fetch(page);
            if (!IsSuccess(msg)) {
                app::ShowPrompt(0, msg);
                return;
            }
            FillGridFromDataSet(cdsData_, *cxGrd_, result, kFieldFrom);
            if (result != "1") {
                app::ShowPrompt(0, result);
                return;
            }
        }
    } catch (const std::exception& e) {
        app::ShowPrompt(0, QString::fromStdString(e.what()));
    }
}

void TfamMain::btnRfsServerLstClick() {
    std::string msg;
    service::FetchDataSet(app::Session().user_phone, service::DataServiceUrl(),
                          "SELECT * FROM [zaRorudIdodiv].[dbo].[cloud_fwq_list]", cdsFwqList_, "N",
                          "1", "1", "getdate()", msg);
    if (!IsSuccess(msg)) {
        app::ShowPrompt(0, msg);
        return;
    }
    cxGrdFwqList_->DataSetChanged();
}

}  // namespace console
