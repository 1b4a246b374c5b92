#include "QuickSendStore.h"

#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace comdebug::ui {
namespace {

QString qs(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString QuickSendStore::defaultPath()
{
    return QFileInfo(Settings::defaultPath()).path() + QStringLiteral("/quick-send.txt");
}

QuickSendStore::QuickSendStore(QString path)
    : path_(std::move(path))
{
}

std::vector<session::QuickSendItem> QuickSendStore::load()
{
    problem_.clear();
    backupPath_.clear();
    const QFileInfo info(path_);
    if (!info.exists() && !info.isSymLink())
        return {};

    QString reason;
    QFile file(path_);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray contents = file.readAll();
        if (file.error() == QFileDevice::NoError) {
            session::QuickSendFile parsed = session::parseQuickSendList(
                std::string_view(contents.constData(), static_cast<std::size_t>(contents.size())));
            if (!parsed.error)
                return std::move(parsed.items);
            reason = QStringLiteral(u"第 %1 行有误：%2")
                         .arg(QString::number(parsed.error->line), qs(parsed.error->reason));
        }
    }
    if (reason.isEmpty())
        reason = QStringLiteral(u"无法读取：") + file.errorString();

    backupPath_ = moveAside(path_);
    writable_ = !backupPath_.isEmpty();
    problem_ = QStringLiteral(u"快捷发送列表文件 %1 %2，快捷发送列表为空。\n")
                   .arg(QDir::toNativeSeparators(path_), reason)
        + (writable_ ? QStringLiteral(u"原文件已另存为：%1").arg(QDir::toNativeSeparators(backupPath_))
                     : QStringLiteral(u"原文件无法另存，本次运行对快捷发送列表的修改将不会保存。"));
    return {};
}

bool QuickSendStore::save(std::span<const session::QuickSendItem> items)
{
    if (!writable_)
        return true;
    QDir().mkpath(QFileInfo(path_).path());
    saveError_ = writeQuickSendFile(path_, items);
    return saveError_.isEmpty();
}

QString writeQuickSendFile(const QString& path, std::span<const session::QuickSendItem> items)
{
    const std::string contents = session::formatQuickSendList(items);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(contents.data(), static_cast<qint64>(contents.size()));
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace comdebug::ui
