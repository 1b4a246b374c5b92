#include "Settings.h"

#include "ReceivePane.h"
#include "RepeatSender.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <optional>

namespace comdebug::ui {
namespace {

const QString kPanelShown = QStringLiteral("extension/panelShown");
const QString kTimestamps = QStringLiteral("receive/timestamps");
const QString kFrames = QStringLiteral("receive/frames");
const QString kFrameGap = QStringLiteral("receive/frameGapMs");
const QString kShowSent = QStringLiteral("receive/showSent");
const QString kEncoding = QStringLiteral("receive/encoding");
const QString kHexChars = QStringLiteral("receive/hexChars");
const QString kZoom = QStringLiteral("receive/zoom");
const QString kMemoryBudget = QStringLiteral("receive/memoryBudgetMB");
const QString kLineEnding = QStringLiteral("send/lineEnding");
const QString kChecksum = QStringLiteral("send/checksum");
const QString kChecksumOrder = QStringLiteral("send/checksumOrder");
const QString kKeepSpaces = QStringLiteral("send/keepSpaces");
const QString kEscapes = QStringLiteral("send/escapes");
const QString kRepeatMs = QStringLiteral("send/repeatMs");
const QString kRepeatCount = QStringLiteral("send/repeatCount");
const QString kFlowControl = QStringLiteral("line/flowControl");
const QString kDtr = QStringLiteral("line/dtr");
const QString kRts = QStringLiteral("line/rts");
const QString kReconnect = QStringLiteral("line/reconnect");
const QString kTerminal = QStringLiteral("console/terminal");
const QString kEnter = QStringLiteral("console/enter");
const QString kBackspace = QStringLiteral("console/backspace");
const QString kResizable = QStringLiteral("window/resizable");
const QString kWidth = QStringLiteral("window/width");
const QString kHeight = QStringLiteral("window/height");
// Beyond any screen: a larger number is not a size this program wrote.
constexpr int kMaxWindowSide = 32767;

// Reads values as this program writes them; anything else marks the file
// broken instead of being guessed at.
class Reader {
public:
    explicit Reader(const QSettings& settings)
        : settings_(settings)
    {
    }

    [[nodiscard]] bool broken() const { return broken_; }

    bool flag(const QString& key, bool fallback)
    {
        const std::optional<QString> text = textOf(key);
        if (!text)
            return fallback;
        if (*text == QLatin1String("true") || *text == QLatin1String("false"))
            return *text == QLatin1String("true");
        broken_ = true;
        return fallback;
    }

    int number(const QString& key, int fallback, int min, int max)
    {
        const std::optional<QString> text = textOf(key);
        if (!text)
            return fallback;
        bool ok = false;
        const int value = text->toInt(&ok);
        if (ok && value >= min && value <= max)
            return value;
        broken_ = true;
        return fallback;
    }

    // A value named as `fromName` reads it.
    template <class T, class FromName> T named(const QString& key, T fallback, FromName fromName)
    {
        const std::optional<QString> text = textOf(key);
        if (!text)
            return fallback;
        if (const std::optional<T> value = fromName(text->toStdString()))
            return *value;
        broken_ = true;
        return fallback;
    }

private:
    // nullopt when the key is absent; a value that is not one plain string
    // (a list, from commas) is broken.
    std::optional<QString> textOf(const QString& key)
    {
        const QVariant value = settings_.value(key);
        if (!value.isValid())
            return std::nullopt;
        if (value.typeId() != QMetaType::QString) {
            broken_ = true;
            return std::nullopt;
        }
        return value.toString();
    }

    const QSettings& settings_;
    bool broken_ = false;
};

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

void carryChanges(const KeptSettings& before, const KeptSettings& after, KeptSettings& saved)
{
    const auto carry = [](const auto& was, const auto& now, auto& kept) {
        if (was != now)
            kept = now;
    };
    carry(before.panelShown, after.panelShown, saved.panelShown);
    carry(before.view.timestamps, after.view.timestamps, saved.view.timestamps);
    carry(before.view.showSent, after.view.showSent, saved.view.showSent);
    carry(before.view.encoding, after.view.encoding, saved.view.encoding);
    carry(before.view.hexChars, after.view.hexChars, saved.view.hexChars);
    carry(before.zoom, after.zoom, saved.zoom);
    carry(before.memoryBudgetMb, after.memoryBudgetMb, saved.memoryBudgetMb);
    carry(before.send.lineEnding, after.send.lineEnding, saved.send.lineEnding);
    carry(before.send.keepSpaces, after.send.keepSpaces, saved.send.keepSpaces);
    carry(before.send.escapes, after.send.escapes, saved.send.escapes);
    carry(before.send.repeatMs, after.send.repeatMs, saved.send.repeatMs);
    carry(before.send.repeatCount, after.send.repeatCount, saved.send.repeatCount);
    carry(before.line.flowControl, after.line.flowControl, saved.line.flowControl);
    carry(before.line.dtr, after.line.dtr, saved.line.dtr);
    carry(before.line.rts, after.line.rts, saved.line.rts);
    carry(before.line.reconnect, after.line.reconnect, saved.line.reconnect);
    carry(before.console.terminal, after.console.terminal, saved.console.terminal);
    carry(before.console.enter, after.console.enter, saved.console.enter);
    carry(before.console.backspace, after.console.backspace, saved.console.backspace);
    carry(before.console.resizable, after.console.resizable, saved.console.resizable);
    // The size is one setting: a resize changes both sides at once.
    if (before.console.width != after.console.width || before.console.height != after.console.height) {
        saved.console.width = after.console.width;
        saved.console.height = after.console.height;
    }
    // The order belongs to its checksum.
    if (before.send.checksum != after.send.checksum
        || before.send.checksumOrder != after.send.checksumOrder) {
        saved.send.checksum = after.send.checksum;
        saved.send.checksumOrder = after.send.checksumOrder;
    }
    // The gap is one setting: switching frames on or off and the value used.
    if (before.view.frameGapMs != after.view.frameGapMs || before.lastFrameGapMs != after.lastFrameGapMs) {
        saved.view.frameGapMs = after.view.frameGapMs;
        saved.lastFrameGapMs = after.lastFrameGapMs;
    }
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
        Reader read(file);
        kept.panelShown = read.flag(kPanelShown, defaults.panelShown);
        kept.view.timestamps = read.flag(kTimestamps, defaults.view.timestamps);
        const bool frames = read.flag(kFrames, defaults.view.frameGapMs > 0);
        kept.lastFrameGapMs = read.number(kFrameGap, defaults.lastFrameGapMs, 1, capture::kMaxFrameGapMs);
        kept.view.frameGapMs = frames ? kept.lastFrameGapMs : 0;
        kept.view.showSent = read.flag(kShowSent, defaults.view.showSent);
        kept.view.encoding = read.named(kEncoding, defaults.view.encoding, text::encodingFromName);
        kept.view.hexChars = read.flag(kHexChars, defaults.view.hexChars);
        kept.zoom = read.number(kZoom, defaults.zoom, ReceivePane::kMinZoom, ReceivePane::kMaxZoom);
        kept.memoryBudgetMb = read.number(kMemoryBudget, defaults.memoryBudgetMb, 1, kMaxMemoryBudgetMb);
        SendSettings& send = kept.send;
        send.lineEnding = read.named(kLineEnding, send.lineEnding, text::lineEndingFromName);
        send.checksum = read.named(kChecksum, send.checksum, text::checksumFromName);
        send.checksumOrder
            = read.named(kChecksumOrder, text::usualOrder(send.checksum), text::byteOrderFromName);
        send.keepSpaces = read.flag(kKeepSpaces, send.keepSpaces);
        send.escapes = read.flag(kEscapes, send.escapes);
        send.repeatMs = read.number(kRepeatMs, send.repeatMs, session::RepeatSender::kMinIntervalMs,
            session::RepeatSender::kMaxIntervalMs);
        send.repeatCount = read.number(kRepeatCount, send.repeatCount, 0, session::RepeatSender::kMaxCount);
        LineSettings& line = kept.line;
        line.flowControl = read.named(kFlowControl, line.flowControl, comm::flowControlFromName);
        line.dtr = read.flag(kDtr, line.dtr);
        line.rts = read.flag(kRts, line.rts);
        line.reconnect = read.flag(kReconnect, line.reconnect);
        ConsoleSettings& console = kept.console;
        console.terminal = read.flag(kTerminal, console.terminal);
        console.enter = read.named(kEnter, console.enter, [](std::string_view name) {
            const std::optional<text::LineEnding> ending = text::lineEndingFromName(name);
            return ending == text::LineEnding::None ? std::nullopt : ending;
        });
        console.backspace = read.named(kBackspace, console.backspace, backspaceKeyFromName);
        console.resizable = read.flag(kResizable, console.resizable);
        console.width = read.number(kWidth, console.width, 0, kMaxWindowSide);
        console.height = read.number(kHeight, console.height, 0, kMaxWindowSide);
        broken = broken || read.broken();
    }
    if (!broken)
        return kept;

    backupPath_ = moveAside(path_);
    writable_ = !backupPath_.isEmpty();
    problem_ = QStringLiteral(u"设置文件 %1 无法读取或内容有误，已使用默认设置。\n")
                   .arg(QDir::toNativeSeparators(path_))
        + (writable_ ? QStringLiteral(u"原文件已另存为：%1").arg(QDir::toNativeSeparators(backupPath_))
                     : QStringLiteral(u"原文件无法另存，本次运行的设置将不会保存。"));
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
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    QSettings file(path_, QSettings::IniFormat);
    file.setValue(kPanelShown, flag(settings.panelShown));
    file.setValue(kTimestamps, flag(settings.view.timestamps));
    file.setValue(kFrames, flag(settings.view.frameGapMs > 0));
    file.setValue(kFrameGap, QString::number(settings.lastFrameGapMs));
    file.setValue(kShowSent, flag(settings.view.showSent));
    file.setValue(kEncoding, qs(text::nameOf(settings.view.encoding)));
    file.setValue(kHexChars, flag(settings.view.hexChars));
    file.setValue(kZoom, QString::number(settings.zoom));
    file.setValue(kMemoryBudget, QString::number(settings.memoryBudgetMb));
    const SendSettings& send = settings.send;
    file.setValue(kLineEnding, qs(text::nameOf(send.lineEnding)));
    file.setValue(kChecksum, qs(text::nameOf(send.checksum)));
    file.setValue(kChecksumOrder, qs(text::nameOf(send.checksumOrder)));
    file.setValue(kKeepSpaces, flag(send.keepSpaces));
    file.setValue(kEscapes, flag(send.escapes));
    file.setValue(kRepeatMs, QString::number(send.repeatMs));
    file.setValue(kRepeatCount, QString::number(send.repeatCount));
    const LineSettings& line = settings.line;
    file.setValue(kFlowControl, QString::fromLatin1(comm::nameOf(line.flowControl)));
    file.setValue(kDtr, flag(line.dtr));
    file.setValue(kRts, flag(line.rts));
    file.setValue(kReconnect, flag(line.reconnect));
    const ConsoleSettings& console = settings.console;
    file.setValue(kTerminal, flag(console.terminal));
    file.setValue(kEnter, qs(text::nameOf(console.enter)));
    file.setValue(kBackspace, qs(nameOf(console.backspace)));
    file.setValue(kResizable, flag(console.resizable));
    file.setValue(kWidth, QString::number(console.width));
    file.setValue(kHeight, QString::number(console.height));
    file.sync();
}

} // namespace comdebug::ui
