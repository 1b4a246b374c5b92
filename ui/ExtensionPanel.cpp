#include "ExtensionPanel.h"
#include "Wording.h"

#include "Choices.h"
#include "ClassicLayout.h"
#include "ConsoleGroup.h"
#include "LineGroup.h"
#include "QuickSendGroup.h"
#include "RecordGroup.h"
#include "SendGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace comdebug::ui {
namespace {

// A count with its caption, in the grid's pair of columns from `column`.
QLabel* makeCount(QGridLayout* grid, int row, int column, const QString& caption, const char* name)
{
    auto* value = new QLabel(QStringLiteral("0"));
    value->setObjectName(QString::fromLatin1(name));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Counts read as text: the user may copy one.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(new QLabel(caption), row, column);
    grid->addWidget(value, row, column + 1);
    return value;
}

} // namespace

ExtensionPanel::ExtensionPanel(QWidget* parent)
    : QWidget(parent)
    , countsTimer_(new QTimer(this))
{
    setObjectName(QStringLiteral("extensionPanel"));
    setWindowTitle(Words::tr("扩展功能"));

    // One frame titled as the panel, and in it columns of groups: a later
    // group goes below the others or starts a column beside them.
    auto* outer = new QVBoxLayout(this);
    // The classic groups' margins: 180 twips from the window's edges.
    outer->setContentsMargins(0, pixels(180), pixels(180), pixels(180));
    auto* frame = new QGroupBox(Words::tr("扩展功能"), this);
    frame->setObjectName(QStringLiteral("extensionGroup"));
    outer->addWidget(frame);
    auto* columns = new QHBoxLayout(frame);
    auto* firstColumn = new QVBoxLayout;
    columns->addLayout(firstColumn);
    firstColumn->addWidget(buildReceiveGroup());
    firstColumn->addWidget(buildStatisticsGroup());
    firstColumn->addStretch(1);
    // The ways of sending and the line's controls share a column, one page
    // each: three columns side by side would not fit a laptop's screen beside
    // the window.
    auto* sendTabs = new QTabWidget;
    sendTabs->setObjectName(QStringLiteral("sendTabs"));
    // Every page's name in sight: the panel widens to them rather than
    // hiding the last behind arrows.
    sendTabs->setUsesScrollButtons(false);
    sendTabs->setElideMode(Qt::ElideNone);
    // Tabs as narrow as their names allow, so that the six keep the panel
    // within a 1280-pixel screen beside the classic window.
    sendTabs->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 3px 6px; }"));
    sendGroup_ = new SendGroup;
    quickSendGroup_ = new QuickSendGroup;
    fileSendGroup_ = new FileSendGroup;
    lineGroup_ = new LineGroup;
    consoleGroup_ = new ConsoleGroup;
    sendTabs->addTab(sendGroup_, Words::tr("发送"));
    sendTabs->addTab(quickSendGroup_, Words::tr("快捷发送"));
    sendTabs->addTab(fileSendGroup_, Words::tr("发送文件"));
    sendTabs->addTab(lineGroup_, Words::tr("线路"));
    sendTabs->addTab(consoleGroup_, Words::tr("终端"));
    // Keeping what arrives: a page too, as the first column is full.
    recordGroup_ = new RecordGroup;
    sendTabs->addTab(recordGroup_, Words::tr("记录"));
    columns->addWidget(sendTabs);

    connect(countsTimer_, &QTimer::timeout, this, &ExtensionPanel::refreshCounts);
    connect(resetCounters_, &QPushButton::clicked, this, [this] {
        emit resetCountersRequested();
        refreshCounts();
    });
}

QGroupBox* ExtensionPanel::buildReceiveGroup()
{
    auto* group = new QGroupBox(Words::tr("接收"));
    group->setObjectName(QStringLiteral("receiveOptionsGroup"));
    auto* grid = new QGridLayout(group);

    timestamps_ = new QCheckBox(Words::tr("显示时间戳"));
    timestamps_->setObjectName(QStringLiteral("timestampsCheck"));
    frames_ = new QCheckBox(Words::tr("分帧超时"));
    frames_->setObjectName(QStringLiteral("framesCheck"));
    frameGap_ = new QSpinBox;
    frameGap_->setObjectName(QStringLiteral("frameGapSpin"));
    frameGap_->setRange(1, capture::kMaxFrameGapMs);
    frameGap_->setValue(capture::kDefaultFrameGapMs);
    frameGap_->setSuffix(Words::tr(" 毫秒"));
    // Every change redraws all that was received: only a finished number,
    // not each digit on the way to it.
    frameGap_->setKeyboardTracking(false);
    frameGap_->setEnabled(false);
    showSent_ = new QCheckBox(Words::tr("显示发送数据"));
    showSent_->setObjectName(QStringLiteral("showSentCheck"));
    encoding_ = new QComboBox;
    encoding_->setObjectName(QStringLiteral("encodingList"));
    for (const text::Encoding encoding : text::kEncodings)
        encoding_->addItem(choiceLabel(encoding), static_cast<int>(encoding));
    hexChars_ = new QCheckBox(Words::tr("HEX 同时显示字符"));
    hexChars_->setObjectName(QStringLiteral("hexCharsCheck"));
    ansi_ = new QCheckBox(Words::tr("ANSI 控制序列"));
    ansi_->setObjectName(QStringLiteral("ansiCheck"));

    grid->addWidget(timestamps_, 0, 0, 1, 2);
    grid->addWidget(frames_, 1, 0);
    grid->addWidget(frameGap_, 1, 1);
    grid->addWidget(showSent_, 2, 0, 1, 2);
    grid->addWidget(new QLabel(Words::tr("文本编码")), 3, 0);
    grid->addWidget(encoding_, 3, 1);
    grid->addWidget(hexChars_, 4, 0, 1, 2);
    grid->addWidget(ansi_, 5, 0, 1, 2);

    for (QCheckBox* box : {timestamps_, frames_, showSent_, hexChars_, ansi_})
        connect(box, &QCheckBox::toggled, this, &ExtensionPanel::emitEdited);
    connect(frameGap_, &QSpinBox::valueChanged, this, &ExtensionPanel::emitEdited);
    connect(encoding_, &QComboBox::currentIndexChanged, this, &ExtensionPanel::emitEdited);
    return group;
}

QGroupBox* ExtensionPanel::buildStatisticsGroup()
{
    auto* group = new QGroupBox(Words::tr("统计"));
    group->setObjectName(QStringLiteral("statisticsGroup"));
    auto* grid = new QGridLayout(group);
    receivedBytes_ = makeCount(grid, 0, 0, Words::tr("接收字节数："), "receivedBytesCount");
    sentBytes_ = makeCount(grid, 1, 0, Words::tr("发送字节数："), "sentBytesCount");
    receivedFrames_ = makeCount(grid, 2, 0, Words::tr("接收帧数："), "receivedFramesCount");
    resetCounters_ = new QPushButton(Words::tr("清零"));
    resetCounters_->setObjectName(QStringLiteral("resetCountersButton"));
    grid->addWidget(resetCounters_, 3, 1, Qt::AlignRight);
    // The line's errors beside the bytes: below them the panel would outgrow
    // the classic window's height.
    grid->setColumnMinimumWidth(2, pixels(120));
    overruns_ = makeCount(grid, 0, 3, Words::tr("溢出："), "overrunsCount");
    parityErrors_ = makeCount(grid, 1, 3, Words::tr("校验错误："), "parityErrorsCount");
    framingErrors_ = makeCount(grid, 2, 3, Words::tr("帧错误："), "framingErrorsCount");
    breaks_ = makeCount(grid, 3, 3, Words::tr("中断："), "breaksCount");
    showLineErrors({comm::LineOutcome {comm::LineStatus::Closed, 0}, {}, false});
    return group;
}

void ExtensionPanel::showOptions(const capture::ViewOptions& options, int lastFrameGapMs)
{
    const QSignalBlocker blockers[] = {QSignalBlocker(timestamps_), QSignalBlocker(frames_),
        QSignalBlocker(frameGap_), QSignalBlocker(showSent_), QSignalBlocker(encoding_),
        QSignalBlocker(hexChars_), QSignalBlocker(ansi_)};
    timestamps_->setChecked(options.timestamps);
    frames_->setChecked(options.frameGapMs > 0);
    frameGap_->setValue(options.frameGapMs > 0 ? options.frameGapMs : lastFrameGapMs);
    frameGap_->setEnabled(options.frameGapMs > 0);
    showSent_->setChecked(options.showSent);
    encoding_->setCurrentIndex(encoding_->findData(static_cast<int>(options.encoding)));
    hexChars_->setChecked(options.hexChars);
    ansi_->setChecked(options.ansi);
}

void ExtensionPanel::emitEdited()
{
    capture::ViewOptions options;
    options.timestamps = timestamps_->isChecked();
    options.frameGapMs = frames_->isChecked() ? frameGap_->value() : 0;
    options.showSent = showSent_->isChecked();
    options.encoding = static_cast<text::Encoding>(encoding_->currentData().toInt());
    options.hexChars = hexChars_->isChecked();
    options.ansi = ansi_->isChecked();
    frameGap_->setEnabled(frames_->isChecked());
    emit optionsEdited(options, frameGap_->value());
}

void ExtensionPanel::setCountsSource(CountsSource source)
{
    countsSource_ = std::move(source);
    if (isVisible())
        refreshCounts();
}

void ExtensionPanel::setLineErrorsSource(LineErrorsSource source)
{
    lineErrorsSource_ = std::move(source);
    if (isVisible())
        refreshCounts();
}

void ExtensionPanel::refreshCounts()
{
    bool changed = false;
    if (countsSource_) {
        const session::Traffic::Counts counts = countsSource_();
        changed = counts != shownCounts_;
        shownCounts_ = counts;
        receivedBytes_->setText(QString::number(counts.receivedBytes));
        sentBytes_->setText(QString::number(counts.sentBytes));
        receivedFrames_->setText(QString::number(counts.receivedFrames));
    }
    if (lineErrorsSource_) {
        const comm::LineErrorReading reading = lineErrorsSource_();
        changed = changed || reading.outcome.status != shownErrors_.outcome.status
            || reading.counts != shownErrors_.counts;
        shownErrors_ = reading;
        showLineErrors(reading);
    }
    const bool busy = refresh_ && refresh_();
    // A panel left open on a quiet line should not wake the program ten
    // times a second for nothing.
    quietRefreshes_ = changed || busy ? 0 : quietRefreshes_ + 1;
    if (countsTimer_->isActive())
        countsTimer_->setInterval(
            quietRefreshes_ >= kQuietRefreshes ? kQuietCountsIntervalMs : kCountsIntervalMs);
}

void ExtensionPanel::countsChanging()
{
    quietRefreshes_ = 0;
    if (countsTimer_->isActive() && countsTimer_->interval() != kCountsIntervalMs)
        countsTimer_->start(kCountsIntervalMs);
}

void ExtensionPanel::showLineErrors(const comm::LineErrorReading& reading)
{
    const std::pair<QLabel*, std::uint64_t> shown[]
        = {{overruns_, reading.counts.overruns}, {parityErrors_, reading.counts.parity},
            {framingErrors_, reading.counts.framing}, {breaks_, reading.counts.breaks}};
    for (const auto& [label, count] : shown) {
        if (reading.outcome.ok())
            label->setText(QString::number(count));
        else if (reading.outcome.status == comm::LineStatus::NotAvailable)
            label->setText(Words::tr("不可用"));
        else
            label->setText(QStringLiteral(u"—"));
    }
}

void ExtensionPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshCounts();
    countsTimer_->start(kCountsIntervalMs);
}

void ExtensionPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Nothing to show the counts to: the event loop may sleep.
    countsTimer_->stop();
}

} // namespace comdebug::ui
