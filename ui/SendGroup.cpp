/*
 * Builds the send column (the 发送 options and the 定时发送 group) and the separate 发送文件 group, and
 * shows what the window hands them. Each list item carries its enum's int value as item data, so
 * selecting and reading go by data, never by position. Any edit re-reads every control into one
 * SendSettings and emits settingsEdited. The window pushes values back through showSettings, which
 * blocks signals so that showing a value is not taken for an edit. Buttons only emit signals, and
 * progress arrives through showRepeat and showFile.
 */
#include "SendGroup.h"

#include "Choices.h"
#include "RepeatSender.h"
#include "Wording.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace comdebug::ui {
namespace {

// The object name is what findChild and style sheets match on. Items are added by the caller.
QComboBox* makeList(const char* name)
{
    auto* list = new QComboBox;
    list->setObjectName(QString::fromLatin1(name));
    return list;
}

// findData gives -1 when no item carries `data`, and setCurrentIndex(-1) then leaves the list with
// no current item.
void select(QComboBox* list, int data)
{
    list->setCurrentIndex(list->findData(data));
}

// Binary units with one decimal above a KiB: 512 gives "512 B", 1536 gives "1.5 KB", and 3145728
// gives "3.0 MB".
QString sizeText(double bytes)
{
    if (bytes >= 1024.0 * 1024.0)
        return QStringLiteral("%1 MB").arg(bytes / (1024.0 * 1024.0), 0, 'f', 1);
    if (bytes >= 1024.0)
        return QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 B").arg(bytes, 0, 'f', 0);
}

} // namespace

SendGroup::SendGroup(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sendColumn"));
    auto* column = new QVBoxLayout(this);
    // The zero margins and the trailing stretch keep the two groups flush and at the top, so the
    // column takes any spare height itself.
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(buildOptionsGroup());
    column->addWidget(buildRepeatGroup());
    column->addStretch(1);
}

QGroupBox* SendGroup::buildOptionsGroup()
{
    auto* group = new QGroupBox(Words::tr("发送"));
    group->setObjectName(QStringLiteral("sendOptionsGroup"));
    auto* grid = new QGridLayout(group);

    lineEnding_ = makeList("lineEndingList");
    // The int cast of the enum is the item data that select and emitEdited rely on.
    for (const text::LineEnding ending : text::kLineEndings)
        lineEnding_->addItem(choiceLabel(ending), static_cast<int>(ending));
    checksum_ = makeList("checksumList");
    for (const text::Checksum checksum : text::kChecksums)
        checksum_->addItem(choiceLabel(checksum), static_cast<int>(checksum));
    checksumOrder_ = makeList("checksumOrderList");
    for (const text::ByteOrder order : text::kByteOrders)
        checksumOrder_->addItem(choiceLabel(order), static_cast<int>(order));
    keepSpaces_ = new QCheckBox(Words::tr("保留空格"));
    keepSpaces_->setObjectName(QStringLiteral("keepSpacesCheck"));
    keepSpaces_->setToolTip(Words::tr("ASCII 方式下，空格和制表符照原样发送"));
    escapes_ = new QCheckBox(Words::tr("转义字符"));
    escapes_->setObjectName(QStringLiteral("escapesCheck"));
    escapes_->setToolTip(Words::tr("ASCII 方式下，\\r \\n \\t \\\\ \\0 \\xNN 按所代表的字节发送"));

    grid->addWidget(new QLabel(Words::tr("追加换行")), 0, 0);
    grid->addWidget(lineEnding_, 0, 1);
    grid->addWidget(new QLabel(Words::tr("追加校验")), 1, 0);
    grid->addWidget(checksum_, 1, 1);
    grid->addWidget(new QLabel(Words::tr("校验字节序")), 2, 0);
    grid->addWidget(checksumOrder_, 2, 1);
    grid->addWidget(keepSpaces_, 3, 0);
    grid->addWidget(escapes_, 3, 1);

    connect(lineEnding_, &QComboBox::currentIndexChanged, this, [this] { emitEdited(false); });
    // Only a checksum change passes true, so the byte order falls back to that checksum's usual
    // order. The other changes keep whatever order is shown.
    connect(checksum_, &QComboBox::currentIndexChanged, this, [this] { emitEdited(true); });
    connect(checksumOrder_, &QComboBox::currentIndexChanged, this, [this] { emitEdited(false); });
    for (QCheckBox* box : {keepSpaces_, escapes_})
        connect(box, &QCheckBox::toggled, this, [this] { emitEdited(false); });
    return group;
}

QGroupBox* SendGroup::buildRepeatGroup()
{
    auto* group = new QGroupBox(Words::tr("定时发送"));
    group->setObjectName(QStringLiteral("repeatGroup"));
    auto* grid = new QGridLayout(group);

    repeatInterval_ = new QSpinBox;
    repeatInterval_->setObjectName(QStringLiteral("repeatIntervalSpin"));
    repeatInterval_->setRange(session::RepeatSender::kMinIntervalMs, session::RepeatSender::kMaxIntervalMs);
    repeatInterval_->setSuffix(Words::tr(" 毫秒"));
    // Without keyboard tracking, valueChanged waits for Enter, focus loss or the arrows, so a
    // half-typed number like the 1 of 100 is never emitted as a setting.
    repeatInterval_->setKeyboardTracking(false);
    repeatCount_ = new QSpinBox;
    repeatCount_->setObjectName(QStringLiteral("repeatCountSpin"));
    repeatCount_->setRange(0, session::RepeatSender::kMaxCount);
    // The special text replaces the minimum, 0, which is the count the range allows for sending
    // until stopped.
    repeatCount_->setSpecialValueText(Words::tr("不限"));
    repeatCount_->setSuffix(Words::tr(" 次"));
    repeatCount_->setKeyboardTracking(false);
    repeatButton_ = new QPushButton(Words::tr("开始"));
    repeatButton_->setObjectName(QStringLiteral("repeatButton"));
    repeatButton_->setToolTip(QStringLiteral("Ctrl+R"));
    repeatStatus_ = new QLabel;
    repeatStatus_->setObjectName(QStringLiteral("repeatStatus"));

    grid->addWidget(new QLabel(Words::tr("间隔")), 0, 0);
    grid->addWidget(repeatInterval_, 0, 1);
    grid->addWidget(new QLabel(Words::tr("次数")), 1, 0);
    grid->addWidget(repeatCount_, 1, 1);
    grid->addWidget(repeatStatus_, 2, 0, 1, 2);
    grid->addWidget(repeatButton_, 3, 1);

    for (QSpinBox* spin : {repeatInterval_, repeatCount_})
        connect(spin, &QSpinBox::valueChanged, this, [this] { emitEdited(false); });
    connect(repeatButton_, &QPushButton::clicked, this, &SendGroup::repeatClicked);
    // The default status (not running, nothing counted) shows 开始 and 未运行.
    showRepeat({});
    return group;
}

FileSendGroup::FileSendGroup(QWidget* parent)
    : QGroupBox(Words::tr("发送文件"), parent)
{
    setObjectName(QStringLiteral("fileSendGroup"));
    auto* grid = new QGridLayout(this);

    sendFile_ = new QPushButton(Words::tr("发送文件…"));
    sendFile_->setObjectName(QStringLiteral("sendFileButton"));
    cancelFile_ = new QPushButton(Words::tr("取消"));
    cancelFile_->setObjectName(QStringLiteral("cancelFileButton"));
    fileProgress_ = new QProgressBar;
    fileProgress_->setObjectName(QStringLiteral("fileProgress"));
    // A range of 1000 gives the bar steps of a tenth of a percent, which showFile fills by scaling
    // the sent share by 1000.
    fileProgress_->setRange(0, 1000);
    fileProgress_->setTextVisible(false);
    fileStatus_ = new QLabel;
    fileStatus_->setObjectName(QStringLiteral("fileStatus"));
    fileStatus_->setWordWrap(true);

    grid->addWidget(sendFile_, 0, 0);
    grid->addWidget(cancelFile_, 0, 1);
    grid->addWidget(fileProgress_, 1, 0, 1, 2);
    grid->addWidget(fileStatus_, 2, 0, 1, 2);

    connect(sendFile_, &QPushButton::clicked, this, &FileSendGroup::sendFileClicked);
    connect(cancelFile_, &QPushButton::clicked, this, &FileSendGroup::cancelFileClicked);
    // With an inactive status, only the buttons are set: send is enabled and cancel disabled.
    showFile({});
}

void SendGroup::showSettings(const SendSettings& settings)
{
    // All seven controls stay blocked until this returns. Without this, setting the checksum list
    // would run emitEdited(true) and replace the order about to be shown with the usual one, and
    // every line would echo a settingsEdited.
    const QSignalBlocker blockers[] = {QSignalBlocker(lineEnding_), QSignalBlocker(checksum_),
        QSignalBlocker(checksumOrder_), QSignalBlocker(keepSpaces_), QSignalBlocker(escapes_),
        QSignalBlocker(repeatInterval_), QSignalBlocker(repeatCount_)};
    select(lineEnding_, static_cast<int>(settings.lineEnding));
    select(checksum_, static_cast<int>(settings.checksum));
    select(checksumOrder_, static_cast<int>(settings.checksumOrder));
    // One byte has no order.
    checksumOrder_->setEnabled(text::checksumSize(settings.checksum) > 1);
    keepSpaces_->setChecked(settings.keepSpaces);
    escapes_->setChecked(settings.escapes);
    repeatInterval_->setValue(settings.repeatMs);
    repeatCount_->setValue(settings.repeatCount);
}

void SendGroup::emitEdited(bool checksumChanged)
{
    SendSettings settings;
    // Every control is read, not just the one that changed, so each emit is a full snapshot.
    settings.lineEnding = static_cast<text::LineEnding>(lineEnding_->currentData().toInt());
    settings.checksum = static_cast<text::Checksum>(checksum_->currentData().toInt());
    // The order list itself is left as it is here. It shows the usual order only once the window
    // calls showSettings with the emitted settings.
    settings.checksumOrder = checksumChanged
        ? text::usualOrder(settings.checksum)
        : static_cast<text::ByteOrder>(checksumOrder_->currentData().toInt());
    settings.keepSpaces = keepSpaces_->isChecked();
    settings.escapes = escapes_->isChecked();
    settings.repeatMs = repeatInterval_->value();
    settings.repeatCount = repeatCount_->value();
    emit settingsEdited(settings);
}

void SendGroup::showRepeat(const RepeatStatus& status)
{
    repeatButton_->setText(status.running ? Words::tr("停止") : Words::tr("开始"));
    // The counts stay after a stop: a run that ends with 5 sent and none skipped shows "已发送 5 次，跳过
    // 0 次" with an empty prefix, and only a status with no counts reads 未运行.
    repeatStatus_->setText(status.running || status.sent > 0 || status.skipped > 0
            ? Words::tr("%1已发送 %2 次，跳过 %3 次")
                  .arg(status.running ? Words::tr("运行中：") : QString())
                  .arg(status.sent)
                  .arg(status.skipped)
            : Words::tr("未运行"));
}

void FileSendGroup::showFile(const FileStatus& status)
{
    sendFile_->setEnabled(!status.active);
    cancelFile_->setEnabled(status.active);
    // An inactive status returns here, leaving the bar and label as they were, so a text from
    // showFileResult stays until an active status arrives.
    if (!status.active)
        return;
    const double share
        = status.total > 0 ? static_cast<double>(status.sent) / static_cast<double>(status.total) : 1.0;
    fileProgress_->setValue(static_cast<int>(std::lround(share * 1000)));
    // For 1536 of 3145728 bytes at 2048 B/s, this reads "1.5 KB / 3.0 MB，2.0 KB/s".
    fileStatus_->setText(
        Words::tr("%1 / %2，%3/s")
            .arg(sizeText(static_cast<double>(status.sent)), sizeText(static_cast<double>(status.total)),
                sizeText(status.bytesPerSecond)));
}

void FileSendGroup::showFileResult(const QString& text)
{
    fileStatus_->setText(text);
}

} // namespace comdebug::ui
