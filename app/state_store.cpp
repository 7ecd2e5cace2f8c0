#include "app/state_store.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <memory>

namespace app {
namespace {

QString& ChosenPath() {
    static QString path;
    return path;
}

std::unique_ptr<QSettings>& Store() {
    static std::unique_ptr<QSettings> store;
    return store;
}

// Qt's reader takes almost any bytes as lines; a state file is UTF-8 text without NULs (a
// crash can leave a file of zeros behind).
bool ReadableText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return true;  // absent: nothing to set aside
    const QByteArray bytes = file.readAll();
    if (bytes.contains('\0')) return false;
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(bytes));
    return !utf8.hasError();
}

// A file that cannot be read is moved aside whole: writing over it would lose what a person
// may want to look at, and reading on would give half a state.
std::unique_ptr<QSettings> Open(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings->setAtomicSyncRequired(true);
    if (settings->status() != QSettings::FormatError && ReadableText(path)) return settings;
    settings.reset();
    const QString aside = path + QStringLiteral(".corrupt");
    QFile::remove(aside);
    const bool moved = QFile::rename(path, aside);
    if (!moved) QFile::remove(path);
    qWarning().noquote() << QStringLiteral("qvReg: 状态文件 %1 无法读取，%2，使用默认值")
                                .arg(QDir::toNativeSeparators(path),
                                     moved ? QStringLiteral("已改名为 ") +
                                                 QDir::toNativeSeparators(aside)
                                           : QStringLiteral("已删除"));
    settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings->setAtomicSyncRequired(true);
    return settings;
}

}  // namespace

QString DefaultStateFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/qvreg/state.ini");
}

QString StateFilePath() {
    return ChosenPath().isEmpty() ? DefaultStateFilePath() : ChosenPath();
}

QSettings& State() {
    if (!Store()) Store() = Open(StateFilePath());
    return *Store();
}

void UseStateFile(const QString& path) {
    SaveState();
    Store().reset();
    ChosenPath() = path;
}

void SaveState() {
    if (Store()) Store()->sync();
}

}  // namespace app
