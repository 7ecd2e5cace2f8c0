/*
 * A window that either registers a new merchant or edits an existing one; the caption's text
 * decides which. When the window is shown in edit mode, it reads the merchant list row and the
 * registration record into the shared cdsData_, fills the fields, and snapshots them in loaded_.
 * Saving checks Texts. In edit mode it then sends two statements, each as its own journal write,
 * and can retry the steps that did not land. In add mode it sends one registration. The province,
 * city and district pickers load their lists only when opened, and a change at one level empties
 * the levels below it.
 */
#include "merchant/merchant_editor.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <exception>
#include <memory>

#include "app/operation.h"
#include "app/outside_text.h"
#include "app/reconcile_offer.h"
#include "app/ui_services.h"
#include "app/widgets.h"
#include "merchant/merchant_changes.h"
#include "merchant/merchant_requests.h"
#include "service/data_set_fetch.h"
#include "service/json_text.h"
#include "service/remote_sql.h"
#include "service/settings.h"
#include "service/text.h"
#include "service/unanswered.h"

namespace merchant {
namespace {

// QString::fromStdString reads the bytes as UTF-8, and toStdString writes UTF-8, so the Chinese
// texts survive both ways.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QString& text) {
    return text.toStdString();
}

// A registration's reply says it was done.
bool RegistrationSucceeded(const std::string& reply) {
    // Only a reply that parses and whose trimmed "result" member equals service::kSuccess,
    // ignoring case, counts as done. A reply that does not parse counts as not done.
    nlohmann::json parsed;
    return service::ParseJsonReply(reply, parsed) == service::JsonParse::kOk &&
           service::SameTextIgnoreCase(service::Trim(service::JsonMemberText(parsed, "result")),
                                       service::kSuccess);
}

// Compares the whole text without trimming. Fetch returns either the data service's message or the
// busy text, and the busy text never passes.
bool IsSuccess(const std::string& result) {
    return service::SameTextIgnoreCase(result, service::kSuccess);
}

QLineEdit* MakeEdit(const QString& name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

}  // namespace

TfrmShEdit::TfrmShEdit(QWidget* parent)
    : app::CaptionWindow(QStringLiteral("frmShEdit"), QSize(639, 507), parent) {
    lblCaptionTitle()->setText(QStringLiteral("商户管理->"));
    lblCaption()->setText(QString::fromUtf8(kAddCaption));
    // The merchant's server address rides in the caption's tool tip, which must not show.
    lblCaption()->installEventFilter(this);
    btnAdd_ = AddBarButton(QStringLiteral("btnAdd"), QStringLiteral("新增"));
    btnSave_ = AddBarButton(QStringLiteral("btnSave"), QStringLiteral("保存"));
    btnClose_ = AddBarButton(QStringLiteral("btnClose"), QStringLiteral("退出"));

    QWidget* body = Body();
    auto* grid = new QGridLayout(body);
    // Labels sit in columns 0 and 2 and boxes in columns 1 and 3. Only the box columns stretch
    // when the window widens.
    grid->setContentsMargins(24, 18, 24, 12);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    int row = 0;
    // Each label names its box for assistive tools.
    auto label = [&](const char* text, int r, int column, QWidget* field) {
        auto* caption = new QLabel(QString::fromUtf8(text), body);
        caption->setBuddy(field);
        grid->addWidget(caption, r, column, Qt::AlignRight);
    };

    cbbRjBb_ = new QComboBox(body);
    cbbRjBb_->setObjectName(QStringLiteral("cbbRjBb"));
    cbbRjBb_->addItems({QStringLiteral("餐饮"), QStringLiteral("零售")});
    // The version box is fixed at 零售 and disabled, yet Texts still reads it into rjBb.
    cbbRjBb_->setCurrentText(QStringLiteral("零售"));
    cbbRjBb_->setEnabled(false);
    cbbSsHy_ = new ListComboBox(QStringLiteral("cbbSsHy"), body);
    QStringList industries;
    for (const std::string& item : IndustryItems())
        industries << Q(item);
    // The industry box keeps the fixed style that ListComboBox starts with, so only these items,
    // or their beginnings while typing, are accepted.
    cbbSsHy_->ReplaceItems(industries);
    label("软件版本", row, 0, cbbRjBb_);
    grid->addWidget(cbbRjBb_, row, 1);
    label("所属行业", row, 2, cbbSsHy_);
    grid->addWidget(cbbSsHy_, row++, 3);

    edtPhone_ = MakeEdit(QStringLiteral("edtPhone"), body);
    edtGsMc_ = MakeEdit(QStringLiteral("edtGsMc"), body);
    label("手机号码", row, 0, edtPhone_);
    grid->addWidget(edtPhone_, row, 1);
    label("门店名称", row, 2, edtGsMc_);
    grid->addWidget(edtGsMc_, row++, 3);

    edtLxr_ = MakeEdit(QStringLiteral("edtLxr"), body);
    edtZyJy_ = MakeEdit(QStringLiteral("edtZyJy"), body);
    label("联系人名", row, 0, edtLxr_);
    grid->addWidget(edtLxr_, row, 1);
    label("主要经营", row, 2, edtZyJy_);
    grid->addWidget(edtZyJy_, row++, 3);

    cbbShen_ = new ListComboBox(QStringLiteral("cbbShen"), body);
    cbbShi_ = new ListComboBox(QStringLiteral("cbbShi"), body);
    cbbQu_ = new ListComboBox(QStringLiteral("cbbQu"), body);
    edtMdDz_ = MakeEdit(QStringLiteral("edtMdDz"), body);
    auto* address = new QHBoxLayout();
    address->setSpacing(6);
    // The longest province name shows whole; cities and districts show theirs in the list.
    cbbShen_->FitText(QStringLiteral("新疆维吾尔自治区"));
    address->addWidget(cbbShen_, 0);
    for (ListComboBox* picker : {cbbShi_, cbbQu_}) {
        picker->setMinimumWidth(96);
        address->addWidget(picker, 0);
    }
    // The pickers take stretch 0 and the street address 1, so the address field takes all the
    // width left over.
    address->addWidget(edtMdDz_, 1);
    // One label for four boxes: each says which part of the address it holds.
    cbbShen_->setAccessibleName(QStringLiteral("门店地址 省"));
    cbbShi_->setAccessibleName(QStringLiteral("门店地址 市"));
    cbbQu_->setAccessibleName(QStringLiteral("门店地址 区"));
    edtMdDz_->setAccessibleName(QStringLiteral("门店地址 详细地址"));
    // The buddy is the province box, so the label's shortcut lands on the first of the four
    // address boxes.
    label("门店地址", row, 0, cbbShen_);
    grid->addLayout(address, row++, 1, 1, 3);

    edtMemo_ = MakeEdit(QStringLiteral("edtMemo"), body);
    label("备注信息", row, 0, edtMemo_);
    grid->addWidget(edtMemo_, row++, 1, 1, 3);

    edtMainUrl_ = MakeEdit(QStringLiteral("edtMainUrl"), body);
    label("主页网址", row, 0, edtMainUrl_);
    grid->addWidget(edtMainUrl_, row++, 1, 1, 3);

    edtGgUrl_ = MakeEdit(QStringLiteral("edtGgUrl"), body);
    chkFpGgTyGl_ = app::MakeCheckBox(QStringLiteral("chkFpGgTyGl"),
                                     QStringLiteral("副屏广告统一管理"), false, body);
    label("广告网址", row, 0, edtGgUrl_);
    grid->addWidget(edtGgUrl_, row, 1, 1, 2);
    grid->addWidget(chkFpGgTyGl_, row++, 3);

    edtShopUrl_ = MakeEdit(QStringLiteral("edtShopUrl"), body);
    chkOpenUrl_ = app::MakeCheckBox(QStringLiteral("chkOpenUrl"),
                                    QStringLiteral("硬件采购打开独立浏览器"), false, body);
    label("硬件商城", row, 0, edtShopUrl_);
    grid->addWidget(edtShopUrl_, row, 1, 1, 2);
    grid->addWidget(chkOpenUrl_, row++, 3);

    edtNf_ = MakeEdit(QStringLiteral("edtNf"), body);
    // Only a display value: LoadMerchant overwrites it with the stored fee, which is empty when no
    // row comes back.
    edtNf_->setText(QStringLiteral("0.00"));
    chkZbTyXf_ =
        app::MakeCheckBox(QStringLiteral("chkZbTyXf"), QStringLiteral("总部统一续费"), false, body);
    label("全部费用", row, 0, edtNf_);
    grid->addWidget(edtNf_, row, 1);
    grid->addWidget(chkZbTyXf_, row++, 2, 1, 2);
    auto* note = new QLabel(QStringLiteral("此处费用仅做显示用，具体年费请到门店信息设置"), body);
    note->setStyleSheet(QStringLiteral("color: #888;"));
    grid->addWidget(note, row++, 1, 1, 3);

    // Kept for the peers that look for it; it has no effect.
    edtPcNum_ = MakeEdit(QStringLiteral("edtPcNum"), body);
    edtPcNum_->setText(QStringLiteral("5"));
    edtPcNum_->setVisible(false);

    // The stretch row takes the spare height, which pushes the oem label to the bottom right
    // corner.
    grid->setRowStretch(row++, 1);
    lblOem_ = app::MakeLabel(QStringLiteral("lblOem"), QStringLiteral("oem"), body);
    lblOem_->setStyleSheet(QStringLiteral("color: #888;"));
    grid->addWidget(lblOem_, row, 3, Qt::AlignRight);

    // Fields first, then the bar: the ring is the screen order, entered at the first field.
    app::SetFieldOrder({cbbRjBb_,  cbbSsHy_,     edtPhone_,   edtGsMc_,    edtLxr_,  edtZyJy_,
                        cbbShen_,  cbbShi_,      cbbQu_,      edtMdDz_,    edtMemo_, edtMainUrl_,
                        edtGgUrl_, chkFpGgTyGl_, edtShopUrl_, chkOpenUrl_, edtNf_,   chkZbTyXf_,
                        btnAdd_,   btnSave_,     btnClose_});
    app::BindSaveKey(this, [this] { return btnSave_; });

    connect(btnSave_, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btnClose_, &QPushButton::clicked, this, &TfrmShEdit::btnCloseClick);
    // Opening a picker loads its list. Editing a picker's text clears the levels below it, except
    // in ShowRegistration, which blocks these signals.
    connect(cbbShen_, &ListComboBox::initPopup, this, &TfrmShEdit::cbbShenPropertiesInitPopup);
    connect(cbbShi_, &ListComboBox::initPopup, this, &TfrmShEdit::cbbShiPropertiesInitPopup);
    connect(cbbQu_, &ListComboBox::initPopup, this, &TfrmShEdit::cbbQuPropertiesInitPopup);
    connect(cbbShen_, &QComboBox::editTextChanged, this, &TfrmShEdit::cbbShenPropertiesChange);
    connect(cbbShi_, &QComboBox::editTextChanged, this, &TfrmShEdit::cbbShiPropertiesChange);
    connect(cbbQu_, &QComboBox::editTextChanged, this, &TfrmShEdit::cbbQuPropertiesChange);
}

bool TfrmShEdit::IsEditMode() const {
    // Read from the caption each time, so FormShow and btnSaveClick follow whatever caption is set
    // when they run.
    return IsEditCaption(S(lblCaption()->text()));
}

void TfrmShEdit::setVisible(bool visible) {
    // Only a change from hidden to shown counts, so calling setVisible(true) again on an open
    // window does not load the merchant a second time.
    const bool showing = visible && !isVisible();
    app::CaptionWindow::setVisible(visible);
    // After the window is up, so that the waiting cover lies over it while it loads.
    if (showing && isVisible()) {
        cbbSsHy_->setFocus();
        FormShow();
    }
}

bool TfrmShEdit::eventFilter(QObject* watched, QEvent* event) {
    // Returning true swallows the tool tip event, so the server address never appears. Every other
    // event goes on as usual.
    if (watched == lblCaption() && event->type() == QEvent::ToolTip) return true;
    return app::CaptionWindow::eventFilter(watched, event);
}

QCoro::Task<> TfrmShEdit::FormShow() {
    // Both modes start with the session's main URL. In edit mode, ShowRegistration then replaces
    // it with the stored one.
    edtMainUrl_->setText(Q(app::Session().main_url));
    if (!IsEditMode()) co_return;
    // LoadMerchant queries by whatever phone is already in edtPhone_ when the window shows. The
    // box is locked so the saved record keeps the same key.
    edtPhone_->setEnabled(false);
    // The stored names must show although the lists are still empty.
    for (ListComboBox* picker : {cbbShen_, cbbShi_, cbbQu_})
        picker->SetListStyle(ListComboBox::ListStyle::kEditList);
    // In edit mode the 总部统一续费 box is hidden, and it is never read into Texts.
    chkZbTyXf_->setVisible(false);
    co_await LoadMerchant();
}

QCoro::Task<> TfrmShEdit::LoadMerchant() {
    const std::string phone = service::Trim(S(edtPhone_->text()));
    // Both reads under one cover and one 取消.
    app::Operation op(QString(), this);
    // Fetch fills cdsData_ in place. The returned text only says whether the read worked.
    std::string result = co_await Fetch(op, MerchantListSelectSql(phone));
    if (!IsSuccess(result)) {
        app::ShowPrompt(0, result);
        co_return;
    }
    try {
        QString memo, fee;
        // An empty result leaves memo and fee empty, which also clears edtNf_'s 0.00.
        if (!cdsData_.IsEmpty()) {
            cdsData_.First();
            memo = Q(service::Trim(cdsData_.FieldByName("bz_memo").AsString()));
            fee = Q(service::Trim(cdsData_.FieldByName("nf_money").AsString()));
        }
        edtMemo_->setText(memo);
        edtNf_->setText(fee);
    } catch (const std::exception& error) {
        app::ShowPrompt(0, std::string(error.what()));
        co_return;
    }

    // This second read overwrites cdsData_, so the memo and the fee have to be taken out of the
    // first result before it runs.
    result = co_await Fetch(op, RegInfoSelectSql(phone));
    if (!IsSuccess(result)) {
        app::ShowPrompt(0, result);
        co_return;
    }
    try {
        // Field reads can throw std::exception; such an error is shown instead of leaving the form
        // half filled.
        ShowRegistration();
    } catch (const std::exception& error) {
        app::ShowPrompt(0, std::string(error.what()));
    }
}

void TfrmShEdit::ShowRegistration() {
    // With no registration row, loaded_ is left as it was and no field is changed.
    if (cdsData_.IsEmpty()) {
        app::ShowPrompt(0, QStringLiteral("商户不存在"));
        return;
    }
    cdsData_.First();
    auto value = [this](const char* field) {
        return service::Trim(cdsData_.FieldByName(field).AsString());
    };
    cbbSsHy_->setEditText(Q(value("bus_type")));
    {
        // The stored address is no change of a level: nothing below it is cleared.
        const QSignalBlocker shen(cbbShen_), shi(cbbShi_), qu(cbbQu_);
        cbbShen_->setEditText(Q(value("shen")));
        cbbShi_->setEditText(Q(value("shi")));
        cbbQu_->setEditText(Q(value("qu")));
    }
    edtPhone_->setText(Q(value("user_phone")));
    edtGsMc_->setText(Q(value("mall_name")));
    edtLxr_->setText(Q(value("user_name")));
    edtZyJy_->setText(Q(value("bus_memo")));
    edtMdDz_->setText(Q(value("address")));
    edtMainUrl_->setText(Q(value("main_url")));
    edtGgUrl_->setText(Q(value("gg_url")));
    edtShopUrl_->setText(Q(value("shop_url")));
    // Only Y, in either case, checks the box; any other value unchecks it.
    chkOpenUrl_->setChecked(service::SameTextIgnoreCase(value("shop_url_to_yn"), "Y"));
    chkFpGgTyGl_->setChecked(service::SameTextIgnoreCase(value("gg_ty_yn"), "Y"));
    lblOem_->setText(app::OutsideText("oem:" + value("oem_yn") + " type:" + value("user_type")));
    // The snapshot is taken from the widgets after they are filled, so a save compares against
    // what was shown and not against the raw rows.
    loaded_ = Texts();
}

QCoro::Task<std::string> TfrmShEdit::Fetch(app::Operation& op, std::string sql) {
    // The URL is read here, before the work leaves for the worker, and the lambda captures it by
    // value.
    const std::string url = service::DataServiceUrl();
    // The window's own data set: nothing reads it until the reply is in.
    platform::ClientDataSet* into = &cdsData_;
    // Named: GCC 12 destroys a temporary inside a co_await expression twice.
    std::function<app::Reply<app::Nothing>()> work = [=] {
        std::string msg;
        service::FetchDataSet("jwGetCds", url, sql, *into, "N", "1", "1", "getdate()", msg);
        // The reply is always Ok; whether the read worked is judged from msg by the caller through
        // IsSuccess.
        return app::Reply<app::Nothing>::Ok({}, msg);
    };
    const app::Reply<app::Nothing> reply = co_await op.Run<app::Nothing>(std::move(work));
    // A refused operation becomes the busy text. That text fails IsSuccess, so callers show it as
    // a prompt.
    if (reply.outcome == app::Outcome::kRefused) co_return std::string(app::kBusyText);
    co_return reply.text;
}

// Values are taken untrimmed; ValidateMerchant and MerchantChanges deal with surrounding spaces.
// For the editable combo boxes, currentText is the typed text.
MerchantTexts TfrmShEdit::Texts() const {
    MerchantTexts t;
    t.rjBb = S(cbbRjBb_->currentText());
    t.ssHy = S(cbbSsHy_->currentText());
    t.phone = S(edtPhone_->text());
    t.gsMc = S(edtGsMc_->text());
    t.lxr = S(edtLxr_->text());
    t.zyJy = S(edtZyJy_->text());
    t.shen = S(cbbShen_->currentText());
    t.shi = S(cbbShi_->currentText());
    t.qu = S(cbbQu_->currentText());
    t.mdDz = S(edtMdDz_->text());
    t.memo = S(edtMemo_->text());
    t.mainUrl = S(edtMainUrl_->text());
    t.ggUrl = S(edtGgUrl_->text());
    t.fpGgTyGl = chkFpGgTyGl_->isChecked();
    t.shopUrl = S(edtShopUrl_->text());
    t.openUrl = chkOpenUrl_->isChecked();
    t.nf = S(edtNf_->text());
    return t;
}

// Maps a validation failure to the box that gets focus. Controls not listed here give null, and
// then focus is left where it is.
QWidget* TfrmShEdit::ControlOf(MerchantControl control) const {
    switch (control) {
        case MerchantControl::kRjBb:
            return cbbRjBb_;
        case MerchantControl::kSsHy:
            return cbbSsHy_;
        case MerchantControl::kPhone:
            return edtPhone_;
        case MerchantControl::kGsMc:
            return edtGsMc_;
        case MerchantControl::kLxr:
            return edtLxr_;
        case MerchantControl::kZyJy:
            return edtZyJy_;
        case MerchantControl::kShen:
            return cbbShen_;
        case MerchantControl::kShi:
            return cbbShi_;
        case MerchantControl::kQu:
            return cbbQu_;
        case MerchantControl::kMdDz:
            return edtMdDz_;
    }
    return nullptr;
}

namespace {

// What a save sent, as the worker saw it.
struct SaveReport {
    MerchantSaveOutcome outcome;  // the edit path's steps
    std::string text;             // what to show
    bool unknown = false;         // a request went out and its answer never came
    bool succeeded = false;       // the add path: the service registered the merchant
};

// The edit path from fromStep to toStep, run on the worker.
SaveReport SaveChanges(const MerchantTexts& texts, const std::string& token,
                       const std::string& server, const std::string& centralUrl, int fromStep,
                       int toStep) {
    SaveReport report;
    // Runs one remote statement. The watch lives only across that single call, so Seen reports
    // only that request's missing answer.
    auto execute = [&](const std::string& url, const std::string& sql) {
        std::string result;
        bool unanswered = false;
        {
            service::UnansweredWatch watch;
            service::ExecRemoteSql(token, url, sql, result);
            unanswered = watch.Seen();
        }
        if (unanswered) {
            // A write whose answer never came may have happened: said instead of its error.
            // The merchant list is changed first, the registration record last.
            report.unknown = true;
            // The URL tells which write went unanswered: the central URL means the merchant list,
            // any other means the registration record.
            const bool central = url == centralUrl;
            result = S(app::UnknownOutcomeText(
                central ? QStringLiteral("商户列表") : QStringLiteral("商户注册信息"), central));
        }
        return result;
    };
    // SaveMerchantChanges runs the steps from fromStep to toStep through execute. Its landed count
    // says how many steps went through.
    report.outcome = SaveMerchantChanges(texts, server, centralUrl, execute, fromStep, toStep);
    report.text = report.outcome.text;
    return report;
}

// The add path, run on the worker.
SaveReport Register(const MerchantTexts& texts, const service::PartnerSession& session) {
    SaveReport report;
    // The callback records success for each post, so if RegisterMerchant posts more than once,
    // only the last post decides succeeded.
    report.text = RegisterMerchant(
        texts, session,
        [&](const std::string& method, const std::string& url, const std::string& json,
            std::string& reply) {
            bool posted = false;
            bool unanswered = false;
            {
                service::UnansweredWatch watch;
                posted = PostRegistration(session, method, url, json, reply);
                unanswered = watch.Seen();
            }
            report.succeeded = posted && !unanswered && RegistrationSucceeded(reply);
            if (unanswered) {
                report.unknown = true;
                reply = S(app::UnknownOutcomeText());
            }
            return posted && !unanswered;
        });
    // The add path has no step count: it is done unless an answer went missing.
    report.outcome.done = !report.unknown;
    return report;
}

// A save's reply for the journal of writes: failed unless the service did it.
app::Reply<SaveReport> Answer(SaveReport report, bool done) {
    // The text is copied first because the report is moved into the reply.
    std::string text = report.text;
    if (!done) return app::Reply<SaveReport>::Failed(std::move(text), std::move(report));
    return app::Reply<SaveReport>::Ok(std::move(report), std::move(text));
}

}  // namespace

QCoro::Task<> TfrmShEdit::btnSaveClick() {
    const MerchantTexts texts = Texts();
    // The second argument is true for a registration, so the add path may apply checks that an
    // edit skips.
    if (const std::optional<ValidationFailure> failure = ValidateMerchant(texts, !IsEditMode())) {
        app::ShowPrompt(0, failure->message);
        if (QWidget* control = ControlOf(failure->control)) control->setFocus();
        co_return;
    }
    const service::PartnerSession session = app::Session();
    std::string shown;
    bool registrationUnknown = false;
    {
        // Both statements of a change, or the registration, under one cover and one 取消.
        app::Operation op(QStringLiteral("保存中..."), this);
        if (IsEditMode()) {
            const std::string server = S(lblCaption()->toolTip());
            const std::string centralUrl = service::RegistrationServiceUrl();
            journal::Entry entry;
            entry.operation = journal::kMerchantEdit;
            entry.target = service::Trim(texts.phone);
            // The diff is computed once, and the same entry goes with each step's write.
            entry.changes = MerchantChanges(&loaded_, texts);
            int fromStep = 1;
            for (;;) {
                // Each statement is a write of its own in the journal.
                SaveReport report;
                bool busy = false;
                for (int step = fromStep; step <= 2; ++step) {
                    // Shared with the worker lambda, this shows afterwards whether Write actually
                    // ran the work or stopped before calling it.
                    auto ran = std::make_shared<bool>(false);
                    // Named: GCC 12 destroys a temporary inside a co_await expression twice.
                    std::function<app::Reply<SaveReport>()> work = [=] {
                        *ran = true;
                        SaveReport sent =
                            SaveChanges(texts, session.token, server, centralUrl, step, step);
                        // For example, in step 2 with landed at 1, the write is recorded as
                        // failed, with the step's text.
                        const bool landed = sent.outcome.landed >= step;
                        return Answer(std::move(sent), landed);
                    };
                    const app::Reply<SaveReport> reply =
                        co_await op.Write<SaveReport>(entry, std::move(work));
                    if (reply.outcome == app::Outcome::kRefused) {
                        busy = true;
                        break;
                    }
                    // The journal refused before anything was sent. Running SaveMerchantChanges
                    // with an executor that only returns the journal's text turns that refusal
                    // into the failure message for the step.
                    if (!*ran) {
                        // The journal could not record it: nothing was sent, said as the
                        // step's failure.
                        report.outcome = SaveMerchantChanges(
                            texts, server, centralUrl,
                            [&](const std::string&, const std::string&) { return reply.text; },
                            step, step);
                        report.text = report.outcome.text;
                        break;
                    }
                    report = reply.value;
                    // Stops at the first step that did not land or got no answer, so the later
                    // steps are not sent.
                    if (report.unknown || report.outcome.landed < step) break;
                }
                if (busy) {
                    shown = app::kBusyText;
                    break;
                }
                if (report.unknown) outcomeUnknown_ = true;
                shown = report.text;
                // No retry is offered if everything is done or nothing landed. For example, if
                // step 1 lands and step 2 fails, landed is 1, the question is asked, and the retry
                // starts at step 2.
                if (report.outcome.done || report.outcome.landed == 0) break;
                // The console's list shows the old name until it is read again.
                outcomeUnknown_ = true;
                // No retry is offered when a step's answer is unknown or the user cancelled the
                // cover.
                if (report.unknown || op.cancelled()) break;
                if (app::ShowPrompt(2, QString::fromStdString(report.text),
                                    QStringLiteral("是否重试未完成的步骤？")) != QMessageBox::Yes) {
                    shown.clear();  // said in the question
                    break;
                }
                // Each step is an idempotent statement: the rest is sent again.
                fromStep = report.outcome.landed + 1;
            }
        } else {
            // What stops a registration before it is sent is said without a request.
            bool sends = false;
            // A dry run: the callback returns false without sending. If RegisterMerchant stops
            // before calling it, sends stays false and unsent holds the reason.
            const std::string unsent = RegisterMerchant(
                texts, session,
                [&](const std::string&, const std::string&, const std::string&, std::string&) {
                    sends = true;
                    return false;
                });
            if (!sends) {
                shown = unsent;
            } else {
                journal::Entry entry;
                entry.operation = journal::kMerchantRegister;
                entry.target = service::Trim(texts.phone);
                entry.changes = MerchantChanges(nullptr, texts);
                // Here, too, the shared flag tells whether the journal let the work run.
                auto ran = std::make_shared<bool>(false);
                std::function<app::Reply<SaveReport>()> work = [=] {
                    *ran = true;
                    SaveReport sent = Register(texts, session);
                    const bool succeeded = sent.succeeded;
                    return Answer(std::move(sent), succeeded);
                };
                const app::Reply<SaveReport> reply =
                    co_await op.Write<SaveReport>(std::move(entry), std::move(work));
                if (reply.outcome == app::Outcome::kRefused) {
                    shown = app::kBusyText;
                } else if (!*ran) {
                    shown = reply.text;  // the journal's refusal: nothing was sent
                } else {
                    // An unanswered registration also marks the window's outcome as unknown and
                    // sends the text through the reconcile offer.
                    if (reply.value.unknown) {
                        outcomeUnknown_ = true;
                        registrationUnknown = true;
                    }
                    shown = reply.value.text;
                }
            }
        }
    }
    // Empty only when the user turned down the retry question, which already showed the text.
    if (shown.empty()) co_return;
    // A registration that got no answer can be read back at once.
    if (registrationUnknown)
        co_await app::OfferReconcile(QString::fromStdString(shown), service::Trim(texts.phone));
    else
        app::ShowPrompt(0, shown);
}

void TfrmShEdit::btnCloseClick() {
    close();
}

QCoro::Task<> TfrmShEdit::LoadAreaItems(QString level) {
    // A level name that AreaLevelOf does not know loads nothing.
    const std::optional<AreaLevel> which = AreaLevelOf(S(level));
    if (!which) co_return;
    ListComboBox* target = cbbShen_;
    if (*which == AreaLevel::kCity) target = cbbShi_;
    if (*which == AreaLevel::kDistrict) target = cbbQu_;
    const std::optional<std::string> sql =
        AreaListSql(*which, S(cbbShen_->currentText()), S(cbbShi_->currentText()));
    if (!sql) co_return;
    std::string result;
    {
        // The cover is scoped to the fetch, so it is gone before any prompt appears.
        app::Operation op(QString(), this);
        result = co_await Fetch(op, *sql);
    }
    if (!IsSuccess(result)) {
        app::ShowPrompt(0, result);
        co_return;
    }
    QStringList items;
    try {
        for (const std::string& name : AreaNames(cdsData_))
            items << Q(name);
    } catch (const std::exception& error) {
        app::ShowPrompt(0, std::string(error.what()));
        co_return;
    }
    // ReplaceItems keeps the picker's text and reports no change, so loading a list clears nothing
    // below it.
    target->ReplaceItems(items);
    // The drop-down asked for opens now that its list is in.
    target->OpenHeldPopup();
}

void TfrmShEdit::cbbShenPropertiesInitPopup() {
    // The popup is held first, and the load starts without being awaited. LoadAreaItems opens the
    // popup once the list arrives.
    cbbShen_->HoldPopup();
    LoadAreaItems(QStringLiteral("SHENG"));
}

void TfrmShEdit::cbbShiPropertiesInitPopup() {
    cbbShi_->HoldPopup();
    LoadAreaItems(QStringLiteral("SHI"));
}

void TfrmShEdit::cbbQuPropertiesInitPopup() {
    cbbQu_->HoldPopup();
    LoadAreaItems(QStringLiteral("QU"));
}

namespace {

// A picker goes back to the fixed style once it has items to hold the text to.
void FixOnceListed(ListComboBox* picker) {
    // With no items, the fixed style's validator would reject every character typed, since nothing
    // matches. So the free style set in edit mode stays until a list has been loaded.
    if (picker->count() > 0) picker->SetListStyle(ListComboBox::ListStyle::kEditFixedList);
}

}  // namespace

void TfrmShEdit::cbbShenPropertiesChange() {
    FixOnceListed(cbbShen_);
    // A city or district of another province would be stored as an impossible address.
    cbbShi_->ClearTextAndItems();
    cbbQu_->ClearTextAndItems();
}

void TfrmShEdit::cbbShiPropertiesChange() {
    FixOnceListed(cbbShi_);
    // A new city invalidates the district list and text, which the district picker reloads from
    // the new city the next time it opens.
    cbbQu_->ClearTextAndItems();
}

void TfrmShEdit::cbbQuPropertiesChange() {
    // Only the style is updated, since the district is the lowest level.
    FixOnceListed(cbbQu_);
}

}  // namespace merchant
