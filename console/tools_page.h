#pragma once

// The internal-tools page of the operator account: the cloud servers, and the jobs run on one
// of them or on all of them, logged in the box below.

#include <qcoro/qcorotask.h>
#include <QCheckBox>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <string>

#include "app/grid.h"
#include "platform/client_dataset.h"

namespace console {

class ToolsPage : public QWidget {
    Q_OBJECT
public:
    explicit ToolsPage(QWidget* parent = nullptr);

    // The start values of the two folder boxes, below the program's folder.
    void SetDefaultFolders(const QString& programDir);

    // Reads the server list; one that fails or is cancelled clears it and disables the writes
    // that act on it until a read succeeds.
    QCoro::Task<> btnRfsServerLstClick();
    QCoro::Task<> btnUpdateServerDbVerClick();
    QCoro::Task<> btnUpLoadSqlClick();
    QCoro::Task<> btnUpLoadPluginsClick();
    void btnOpenPathClick();
    void btnOpenPlusPathClick();

    // The flag reset of one server; false when the user stopped it.
    QCoro::Task<bool> ResetServerUpdateFlag(std::string serverAddress, std::string phoneNo);
    // Sends every file of localFolder to one server; false when the user stopped it.
    QCoro::Task<bool> UploadFolder(std::string serverAddress, std::string localFolder,
                                   std::string serverFolder);

    // Shows a folder in the desktop's file manager; true when it opened. Tests install their
    // own so that nothing is launched; an empty opener puts QDesktopServices back. Returns the
    // previous one.
    using FolderOpener = std::function<bool(const QUrl&)>;
    static FolderOpener SetFolderOpener(FolderOpener opener);

    app::QvGrid* cxGrdFwqList() const { return cxGrdFwqList_; }
    platform::ClientDataSet& cdsFwqList() { return cdsFwqList_; }
    QCheckBox* chkAllServer() const { return chkAllServer_; }
    QLineEdit* edtSqlPath() const { return edtSqlPath_; }
    QLineEdit* edtPlusPath() const { return edtPlusPath_; }
    QPlainTextEdit* mmMsg() const { return mmMsg_; }
    // The page's controls in screen order.
    const QList<QWidget*>& FieldOrder() const { return fieldOrder_; }

private:
    struct Job;

    // The record numbers (0-based) a job acts on.
    std::vector<int> TargetRecords();
    // Makes record the current row of the list and of the grid.
    void SelectRecord(int record);
    // One job over the target servers: step runs with each server's record selected, until
    // the job is stopped.
    QCoro::Task<> ForEachTargetServer(std::function<QCoro::Task<>()> step);
    std::string FieldText(const char* field);
    QCoro::Task<> UploadJob(QLineEdit* folderBox, const char* serverFolderField);
    void EnableWrites(bool listRead);
    void OpenFolder(QLineEdit* folderBox);
    void Log(const std::string& line);
    void LogEntry(const std::string& line);

    app::QvGrid* cxGrdFwqList_ = nullptr;
    QCheckBox* chkAllServer_ = nullptr;
    QLineEdit* edtSqlPath_ = nullptr;
    QLineEdit* edtPlusPath_ = nullptr;
    QPlainTextEdit* mmMsg_ = nullptr;
    QList<QWidget*> fieldOrder_;
    platform::ClientDataSet cdsFwqList_;
    Job* job_ = nullptr;      // the job running, if any
    QList<QWidget*> writes_;  // what acts on the servers listed
};

}  // namespace console
