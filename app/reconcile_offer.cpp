/*
 * Runs the 核对 offered after an unanswered write. After a yes it looks in the journal for an
 * unknown entry with the same target and the current user, reads that record back on a worker
 * under an Operation, records the verdict and prompts it. Only the first match is checked; a
 * refused or cancelled read ends without recording anything.
 */
#include "app/reconcile_offer.h"

#include "app/operation.h"
#include "app/ui_services.h"
#include "app/write_journal.h"
#include "reconcile/entry_reconcile.h"

namespace app {

QCoro::Task<> OfferReconcile(QString text, std::string target) {
    if (AskQuestion(text, QStringLiteral("可以现在从云端读回，查明这次保存是否已生效。"),
                    QStringLiteral("核对"), QStringLiteral("确定")) != QMessageBox::Yes)
        co_return;
    std::string error;
    journal::Journal* journal = WriteJournal(error);
    if (!journal) {
        ShowPrompt(0, QStringLiteral("无法打开操作记录：") + QString::fromStdString(error));
        co_return;
    }
    journal::Filter filter;
    filter.outcome = journal::Outcome::kUnknown;
    // The merchant is the target up to its first '/', or the whole target when it has none: for
    // "M/S1" the filter's merchant is "M".
    filter.merchant = target.substr(0, target.find('/'));
    const service::PartnerSession session = Session();
    for (const journal::Entry& entry : journal->List(filter, 0, 50)) {
        if (entry.target != target || entry.user != session.user_phone) continue;
        std::function<Reply<reconcile::Verdict>()> work = [entry, session] {
            return Reply<reconcile::Verdict>::Ok(reconcile::ReadBackEntry(entry, session));
        };
        Reply<reconcile::Verdict> read;
        {
            // The operation is destroyed at the end of this block, before any prompt is shown.
            Operation op(QStringLiteral("核对中..."));
            read = co_await op.Run<reconcile::Verdict>(std::move(work));
        }
        if (read.outcome == Outcome::kRefused) {
            ShowPrompt(0, QString::fromUtf8(kBusyText));
            co_return;
        }
        if (read.outcome == Outcome::kCancelled) co_return;
        const reconcile::Verdict& verdict = read.value;
        reconcile::RecordVerdict(*journal, entry, verdict);
        const char* found = "仍无法确定：";
        if (verdict.finding == reconcile::Finding::kLanded) found = "已生效：";
        if (verdict.finding == reconcile::Finding::kNotLanded) found = "未生效：";
        if (verdict.finding == reconcile::Finding::kUnreadable) found = "";
        ShowPrompt(0, QStringLiteral("核对结果") + QStringLiteral("——") + QString::fromUtf8(found) +
                          QString::fromStdString(verdict.note));
        co_return;
    }
    ShowPrompt(0, QStringLiteral("操作记录中没有这次保存的未知结果"));
}

}  // namespace app
