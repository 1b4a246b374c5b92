#include "Settings.h"
#include "Wording.h"

#include "SettingTable.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace comdebug::ui {

void carryChanges(const KeptSettings& before, const KeptSettings& after, KeptSettings& saved)
{
    for (const SettingDescriptor& setting : keptSettingTable())
        if (setting.differs(before, after))
            setting.carry(after, saved);
}

text::SendOptions KeptSettings::sendOptions() const
{
    text::SendOptions options;
    options.entry = {view.encoding, send.keepSpaces, send.escapes};
    options.checksum = send.checksum;
    options.checksumOrder = send.checksumOrder;
    options.lineEnding = send.lineEnding;
    return options;
}

QString Settings::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/comdebug/comdebug.conf");
}

Settings::Settings(QString path)
    : path_(std::move(path))
{
}

KeptSettings Settings::load()
{
    problem_.clear();
    backupPath_.clear();
    const KeptSettings defaults;
    KeptSettings kept;
    bool broken = false;
    {
        const QSettings file(path_, QSettings::IniFormat);
        broken = file.status() != QSettings::NoError;
        // Values as this program writes them, one plain string each (a list,
        // from commas, is not); anything else marks the file broken instead of
        // being guessed at. A missing key keeps its default.
        for (const SettingDescriptor& setting : keptSettingTable()) {
            const QVariant value = file.value(QLatin1String(setting.key));
            if (!value.isValid())
                continue;
            if (value.typeId() != QMetaType::QString || !setting.read(value.toString(), kept))
                broken = true;
        }
    }
    if (!broken)
        return kept;

    backupPath_ = moveAside(path_);
    writable_ = !backupPath_.isEmpty();
    problem_
        = Words::tr("设置文件 %1 无法读取或内容有误，已使用默认设置。\n").arg(QDir::toNativeSeparators(path_))
        + (writable_ ? Words::tr("原文件已另存为：%1").arg(QDir::toNativeSeparators(backupPath_))
                     : Words::tr("原文件无法另存，本次运行的设置将不会保存。"));
    return defaults;
}

QString moveAside(const QString& path)
{
    // An older backup stays: each broken file gets a name of its own.
    for (int n = 1; n <= 100; ++n) {
        const QString candidate
            = path + QStringLiteral(".bad") + (n == 1 ? QString() : QStringLiteral(".%1").arg(n));
        if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink())
            continue;
        return QDir().rename(path, candidate) ? candidate : QString();
    }
    return {};
}

void Settings::save(const KeptSettings& settings)
{
    if (!writable_)
        return;
    // As text, the way the file holds them: QSettings hands back what was
    // set in this process as set, and the reader takes only text.
    QSettings file(path_, QSettings::IniFormat);
    for (const SettingDescriptor& setting : keptSettingTable())
        file.setValue(QLatin1String(setting.key), setting.write(settings));
    file.sync();
}

} // namespace comdebug::ui
