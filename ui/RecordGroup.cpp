/*
 * Builds the recording group: a save row with its cancel button, progress bar and status line,
 * then a logging row with the form list, the folder label and its button, and a logging status
 * line. Clicks are passed on as the group's own signals, and a change in the form list emits
 * settingsEdited with a copy of the last shown settings in which only logRaw differs. The show
 * methods only set widgets from state the caller holds. showSettings should come before the form
 * list is used, so that the copy carries the kept folder and other fields.
 */
#include "RecordGroup.h"
#include "Wording.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>

namespace comdebug::ui {

RecordGroup::RecordGroup(QWidget* parent)
    : QGroupBox(Words::tr("记录"), parent)
{
    setObjectName(QStringLiteral("recordGroup"));
    auto* grid = new QGridLayout(this);

    save_ = new QPushButton(Words::tr("保存接收数据…"));
    save_->setObjectName(QStringLiteral("saveButton"));
    cancelSave_ = new QPushButton(Words::tr("取消"));
    cancelSave_->setObjectName(QStringLiteral("cancelSaveButton"));
    saveProgress_ = new QProgressBar;
    saveProgress_->setObjectName(QStringLiteral("saveProgress"));
    // The bar runs in thousandths so that it moves in tenths of a percent; showSaving maps the 0
    // to 1 fraction onto this range.
    saveProgress_->setRange(0, 1000);
    saveProgress_->setTextVisible(false);
    saveStatus_ = new QLabel;
    saveStatus_->setObjectName(QStringLiteral("saveStatus"));
    saveStatus_->setWordWrap(true);

    logging_ = new QCheckBox(Words::tr("记录到文件"));
    logging_->setObjectName(QStringLiteral("loggingCheck"));
    logFormat_ = new QComboBox;
    logFormat_->setObjectName(QStringLiteral("logFormatList"));
    logFormat_->addItems({Words::tr("原始字节"), Words::tr("显示的文本")});
    folder_ = new QLabel;
    folder_->setObjectName(QStringLiteral("logFolderLabel"));
    folder_->setWordWrap(true);
    chooseFolder_ = new QPushButton(Words::tr("文件夹…"));
    chooseFolder_->setObjectName(QStringLiteral("logFolderButton"));
    logStatus_ = new QLabel;
    logStatus_->setObjectName(QStringLiteral("logStatus"));
    logStatus_->setWordWrap(true);

    grid->addWidget(save_, 0, 0);
    grid->addWidget(cancelSave_, 0, 1);
    grid->addWidget(saveProgress_, 1, 0, 1, 2);
    grid->addWidget(saveStatus_, 2, 0, 1, 2);
    grid->addWidget(logging_, 3, 0);
    grid->addWidget(logFormat_, 3, 1);
    grid->addWidget(folder_, 4, 0);
    grid->addWidget(chooseFolder_, 4, 1);
    grid->addWidget(logStatus_, 5, 0, 1, 2);

    connect(save_, &QPushButton::clicked, this, &RecordGroup::saveClicked);
    connect(cancelSave_, &QPushButton::clicked, this, &RecordGroup::cancelSaveClicked);
    connect(logging_, &QCheckBox::clicked, this, &RecordGroup::loggingToggled);
    connect(chooseFolder_, &QPushButton::clicked, this, &RecordGroup::chooseFolderClicked);
    // Index 0 means raw bytes and index 1 means shown text, which follows the order given to
    // addItems. settings_ itself is left alone here; it changes only when the owner calls
    // showSettings back with the kept result.
    connect(logFormat_, &QComboBox::currentIndexChanged, this, [this](int index) {
        RecordSettings next = settings_;
        next.logRaw = index == 0;
        emit settingsEdited(next);
    });
    // The group starts idle: save enabled, cancel disabled, the bar at 0, logging unchecked and
    // the log status empty.
    showSaving(false, 0);
    showLogging(false, {}, 0);
}

void RecordGroup::showSettings(const RecordSettings& settings, const QString& folderShown)
{
    settings_ = settings;
    // Without the blocker, setCurrentIndex would fire currentIndexChanged, and a settings display
    // would echo back as an edit.
    const QSignalBlocker blocker(logFormat_);
    logFormat_->setCurrentIndex(settings.logRaw ? 0 : 1);
    folder_->setText(QDir::toNativeSeparators(folderShown));
    folder_->setToolTip(folder_->text());
}

void RecordGroup::showSaving(bool saving, double fraction)
{
    save_->setEnabled(!saving);
    cancelSave_->setEnabled(saving);
    // For example, a fraction of 0.4567 sets the bar to 456 of 1000 and the label to 45%, because
    // both values are truncated by the cast.
    saveProgress_->setValue(saving ? static_cast<int>(fraction * 1000) : 0);
    // When no save is under way, the status text is left alone, so the result set by
    // showSaveResult stays visible.
    if (saving)
        saveStatus_->setText(Words::tr("正在保存：%1%").arg(static_cast<int>(fraction * 100)));
}

void RecordGroup::showSaveResult(const QString& text)
{
    saveStatus_->setText(text);
}

void RecordGroup::showLogging(bool on, const QString& file, std::uint64_t bytes)
{
    // setChecked does not emit clicked, so loggingToggled fires only on a click by the user and
    // never from this update.
    logging_->setChecked(on);
    // The form and folder of a log under way stay as they are.
    logFormat_->setEnabled(!on);
    chooseFolder_->setEnabled(!on);
    logStatus_->setText(
        on ? Words::tr("记录中：%1（%2 字节）").arg(QDir::toNativeSeparators(file)).arg(bytes) : QString());
}

} // namespace comdebug::ui
