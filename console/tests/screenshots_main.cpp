// qvreg_screenshots: renders the login frame, the console with the first merchant page, the
// waiting indicator, the merchant editor, the store window and 批量导入 to PNG files, driving the
// screens against an in-process demo cloud.
//
//     QT_QPA_PLATFORM=offscreen qvreg_screenshots OUTPUT_DIR

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <exception>

#include "app/login_frame.h"
#include "app/main_window.h"
#include "app/modal_window.h"
#include "app/operation.h"
#include "app/state_store.h"
#include "app/ui_services.h"
#include "app/waiting.h"
#include "bulk/table_output.h"
#include "bulkui/bulk_import_dialog.h"
#include "cloudsim/cloudsim_fixture.h"
#include "console/main_frame.h"
#include "journal/journal.h"
#include "platform/client_dataset.h"
#include "service/data_set_fetch.h"
#include "service/settings.h"
#include "service/sql_text.h"
#include "store/store_window.h"

namespace {

bool Save(const QPixmap& picture, const QDir& dir, const char* name) {
    const QString path = dir.filePath(QString::fromUtf8(name));
    if (!picture.save(path, "PNG")) {
        std::fprintf(stderr, "qvreg_screenshots: cannot write %s\n", path.toUtf8().constData());
        return false;
    }
    std::printf("%s\n", path.toUtf8().constData());
    return true;
}

// What was asked for is in and painted: the operation in force has ended (a window opens
// first and loads afterwards).
void Settle() {
    QElapsedTimer clock;
    clock.start();
    while (app::Operation::Current() && clock.elapsed() < 10000) {
        QApplication::processEvents();
        QThread::msleep(1);
    }
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// The main windows, logged in through the login frame as role.
const cloudsim::DemoLogin& OpenConsole(const cloudsim::CloudsimWorld& world, const char* role) {
    app::CreateMainWindows();
    app::frmMain()->resize(1366, 768);
    app::frmMain()->show();
    const cloudsim::DemoLogin& login = world.Login(role);
    app::famLogin()->edtLogin()->setText(QString::fromStdString(login.phone));
    app::famLogin()->edtPsw()->setText(QString::fromStdString(login.password));
    app::famLogin()->pnlLoginClick();
    Settle();
    return login;
}

// Logs in through the login frame and grabs the console.
bool ConsoleShot(const cloudsim::CloudsimWorld& world, const char* role, const QDir& dir,
                 const char* name) {
    const cloudsim::DemoLogin& login = OpenConsole(world, role);
    Settle();
    bool ok = !console::famMain().isNull() && Save(app::frmMain()->grab(), dir, name);
    if (ok && app::SameAsServicePhone(login.phone)) {
        // The operator's tools after a flag reset on every server.
        console::famMain()->btnNbGjClick();
        console::famMain()->findChild<QCheckBox*>(QStringLiteral("chkAllServer"))->setChecked(true);
        console::famMain()
            ->findChild<QPushButton*>(QStringLiteral("btnUpdateServerDbVer"))
            ->click();
        Settle();
        ok = Save(app::frmMain()->grab(), dir, "tools.png");
    }
    app::DestroyMainWindows();
    app::Session() = {};
    return ok;
}

// 操作记录 with a few writes of the partner's: a registration, a store's change with its old and
// new values, an add whose answer never came (highlighted), an account with its AppSecret
// masked.
bool JournalShot(const cloudsim::CloudsimWorld& world, const QDir& dir) {
    const cloudsim::DemoLogin& login = OpenConsole(world, "partner");
    bool ok = !console::famMain().isNull();
    std::string error;
    auto journal = journal::Journal::Open(journal::JournalPath(), error);
    ok = ok && journal;
    struct Made {
        const char* operation;
        const char* target;
        std::vector<journal::Change> changes;
        journal::Outcome outcome;
        const char* message;
    };
    const Made made[] = {
        {journal::kMerchantRegister,
         "13712345678",
         {{"门店名称", "", "星河便利", false}, {"联系人名", "", "李娜", false}},
         journal::Outcome::kOk,
         "注册成功"},
        {journal::kStoreEdit,
         "13800000001/00010002",
         {{"门店名称", "二号店", "二号店（旗舰）", true}, {"门店年费", "365.00", "400", true}},
         journal::Outcome::kOk,
         "操作成功！"},
        {journal::kPaymentSave,
         "13800000001/00010002",
         {{"收款方式", "", "付呗", false},
          {"AppSecret", "", journal::MaskSecret("sk_live_8f3a91"), false}},
         journal::Outcome::kOk,
         "修改付呗收款信息成功"},
        {journal::kStoreAdd,
         "13800000001/00010003",
         {{"门店编码", "", "00010003", false}},
         journal::Outcome::kUnknown,
         "请求已发出，未收到应答"},
    };
    for (const Made& m : made) {
        if (!ok) break;
        journal::Entry e;
        e.user = login.phone;
        e.source = journal::kSourceConsole;
        e.operation = m.operation;
        e.target = m.target;
        e.changes = m.changes;
        ok = journal->Begin(e) && journal->Complete(e.id, m.outcome, m.message);
    }
    if (ok) {
        console::famMain()->btnCzJlClick();
        // The unknown entry shows its colour when another row has the focus.
        console::famMain()->tbCzJl()->cxGrdJl()->SetFocusedRow(2);
        Settle();
        ok = Save(app::frmMain()->grab(), dir, "journal.png");
    }
    app::DestroyMainWindows();
    app::Session() = {};
    return ok;
}

// The merchant editor in both modes and the store window with each tab, opened from the
// partner's console as the row actions open them.
bool WindowShots(const cloudsim::CloudsimWorld& world, const QDir& dir) {
    OpenConsole(world, "partner");
    bool ok = !console::famMain().isNull();
    auto shoot = [&](const char* name) {
        return [&ok, &dir, name](QDialog& window) {
            Settle();
            ok = Save(window.grab(), dir, name) && ok;
        };
    };
    if (ok) {
        app::SetModalHandler(shoot("merchant-add.png"));
        console::famMain()->btnAddClick();
        console::famMain()->cxGrd()->SetFocusedRow(0);
        app::SetModalHandler(shoot("merchant-edit.png"));
        console::famMain()->btnEditClick();
        app::SetModalHandler([&](QDialog& window) {
            auto* stores = qobject_cast<store::TfrmMallInfo*>(&window);
            if (!stores) return;
            stores->GrdMallInfo()->SetFocusedRow(0);
            stores->GrdMallInfoCellClick();
            const char* names[] = {"store-stores.png", "store-fubei.png", "store-suixingfu.png"};
            for (int tab = 0; tab < stores->pgMain()->count() && tab < 3; ++tab) {
                stores->pgMain()->setCurrentIndex(tab);
                Settle();
                ok = Save(window.grab(), dir, names[tab]) && ok;
            }
        });
        console::famMain()->btnMallInfoClick();
        app::SetModalHandler({});
    }
    app::DestroyMainWindows();
    app::Session() = {};
    return ok;
}

// 批量导入 with a store file checked: every row with its check, two of them wrong.
bool BulkImportShot(const cloudsim::CloudsimWorld& world, const QDir& dir) {
    OpenConsole(world, "partner");
    const QString path = QDir::temp().filePath(QStringLiteral("qvreg-screenshot-stores.csv"));
    QFile file(path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(
        "门店编码,门店名称,门店年费,到期时间\r\n"
        "00010101,人民路店,365,2030-12-31\r\n"
        "00010102,解放路店,365,2030-12-31\r\n"
        "0001013,中山路店,365,2030-12-31\r\n"
        "00010104,建设路店,20,2030-12-31\r\n"
        "00010105,和平路店,365,2030-12-31\r\n"
        "00010106,胜利路店,三百,2030-12-31\r\n"
        "00010107,新华路店,365,2030-12-31 18:00\r\n"
        "00010108,长江路店,365,\r\n");
    file.close();
    {
        bulkui::TfrmBulkImport window(
            {bulk::ImportKind::kStores, bulk::ImportKind::kFubei, bulk::ImportKind::kSuixingfu}, {},
            {}, app::frmMain());
        ok = ok && window.OpenFile(path);
        window.show();
        Settle();
        ok = ok && Save(window.grab(), dir, "bulk-import-preview.png");
    }
    QFile::remove(path);
    app::DestroyMainWindows();
    app::Session() = {};
    return ok;
}

// 批量导入 after a workbook's rows were sent: one refused by its check, one by the cloud, the
// others done; 导出失败行 saves the two to mend.
bool BulkImportRunShot(const cloudsim::CloudsimWorld& world, const QDir& dir) {
    OpenConsole(world, "partner");
    Settle();
    bulk::ImportTarget target;
    target.session = app::Session();
    platform::ClientDataSet ds;
    std::string msg;
    service::FetchDataSet("jwGetCds", service::DataServiceUrl(),
                          "select user_phone, user_ip, db_name from "
                          "[zaRorudIdodiv].[dbo].[v_user_list] where [partner_phone] = " +
                              service::SqlLiteral(target.session.user_phone),
                          ds, "N", "1", "1", "getdate()", msg);
    bool ok = !ds.IsEmpty();
    if (ok) {
        ds.First();
        target.merchantPhone = ds.FieldByName("user_phone").AsString();
        target.merchantIp = ds.FieldByName("user_ip").AsString();
        target.dbName = ds.FieldByName("db_name").AsString();
    }
    bulk::SheetContent sheet;
    sheet.name = "门店";
    sheet.columns = {{"门店编码", bulk::ColumnType::kText, 0, {}},
                     {"门店名称", bulk::ColumnType::kText, 0, {}},
                     {"门店年费", bulk::ColumnType::kMoney, 0, {}},
                     {"到期时间", bulk::ColumnType::kDate, 0, {}}};
    sheet.rows = {{"00017001", "人民路店", "365", "2030-12-31"},
                  {"00017002", "解放路店", "365", "2030-12-31"},
                  {"00017003", "中山路店", "12.345", "2030-12-31"},
                  {"00017001", "人民路店", "365", "2030-12-31"},
                  {"00017005", "和平路店", "400", "2031-06-30"}};
    const bulk::WorkbookBytes book = bulk::TableFileBytes("stores.xlsx", {sheet});
    const QString path = QDir::temp().filePath(QStringLiteral("qvreg-screenshot-门店.xlsx"));
    QFile file(path);
    ok = ok && book.ok() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         file.write(book.bytes.data(), static_cast<qint64>(book.bytes.size())) ==
             static_cast<qint64>(book.bytes.size());
    file.close();
    {
        bulkui::TfrmBulkImport window({bulk::ImportKind::kStores}, target, {}, app::frmMain());
        ok = ok && window.OpenFile(path);
        window.show();
        Settle();
        window.findChild<QCheckBox*>(QStringLiteral("chkSkipInvalid"))->setChecked(true);
        window.btnStartClick();
        Settle();
        ok = ok && Save(window.grab(), dir, "bulk-import-results.png");
    }
    QFile::remove(path);
    app::DestroyMainWindows();
    app::Session() = {};
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qvreg_screenshots OUTPUT_DIR\n");
        return 2;
    }
    // The pictures show the windows as designed, not as someone left them.
    QTemporaryDir state;
    app::UseStateFile(state.filePath(QStringLiteral("state.ini")));
    qputenv("QVREG_JOURNAL", state.filePath(QStringLiteral("journal.sqlite3")).toUtf8());
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "qvreg_screenshots: cannot create %s\n", argv[1]);
        return 1;
    }
    // A prompt would wait for a click that never comes: print it instead.
    app::SetPromptHandler([](const app::PromptRequest& request) {
        std::fprintf(stderr, "prompt: %s\n", request.text.toUtf8().constData());
        return QMessageBox::Ok;
    });
    try {
        cloudsim::CloudsimWorld::Options options;
        options.merchantCount = 144;
        cloudsim::CloudsimWorld world(options);
        service::ApplySettings(world.ToolSettings());
        console::InstallConsole();

        app::CreateMainWindows();
        app::frmMain()->resize(1366, 768);
        app::frmMain()->show();
        Settle();
        bool ok = Save(app::frmMain()->grab(), dir, "login.png");
        app::DestroyMainWindows();

        ok = ConsoleShot(world, "partner", dir, "console-partner.png") && ok;
        ok = ConsoleShot(world, "operator", dir, "console-operator.png") && ok;
        ok = JournalShot(world, dir) && ok;

        // The indicator alone, and as it sits over the console while pages load.
        OpenConsole(world, "partner");
        app::ShowWaiting(QStringLiteral("2/3"));
        Settle();
        const QPixmap indicator = app::frmWaiting()->grab();
        ok = Save(indicator, dir, "waiting.png") && ok;
        // The cover and the indicator are part of the main window.
        const QPixmap over = app::frmMain()->grab();
        ok = Save(over, dir, "waiting-over-console.png") && ok;
        app::HideWaiting();
        app::DestroyMainWindows();

        ok = WindowShots(world, dir) && ok;
        ok = BulkImportShot(world, dir) && ok;
        ok = BulkImportRunShot(world, dir) && ok;
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvreg_screenshots: %s\n", e.what());
        return 1;
    }
}
