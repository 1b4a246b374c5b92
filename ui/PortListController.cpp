#include "PortListController.h"

#include "PortComboBox.h"
#include "PortDiscovery.h"
#include "PortName.h"
#include "Wording.h"

#include <QAbstractItemView>
#include <QDir>
#include <QInputDialog>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>

namespace comdebug::ui {
namespace {

// How long the list waits after a device event for the rest of its burst.
constexpr int kDeviceEventsSettleMs = 50;

} // namespace

std::vector<PortChoice> portChoices(const std::vector<comm::SerialDevice>& found, const QStringList& added)
{
    std::vector<PortChoice> choices;
    for (int n = 1; n <= 6; ++n)
        choices.push_back({QStringLiteral("COM%1").arg(n), {}});
    for (const comm::SerialDevice& device : found)
        choices.push_back({QString::fromStdString(device.path), QString::fromStdString(device.description)});
    for (const QString& device : added) {
        const bool listed = std::any_of(choices.begin(), choices.end(),
            [&](const PortChoice& choice) { return choice.name.compare(device, Qt::CaseInsensitive) == 0; });
        if (!listed)
            choices.push_back({device, {}});
    }
    return choices;
}

PortListController::PortListController(const WindowParts& parts, QStringList added)
    : QObject(&parts.window)
    , parts_(parts)
    , added_(std::move(added))
{
    PortComboBox* list = parts_.controls.portList;
    connect(list, &PortComboBox::aboutToDropDown, this, [this] {
        if (!parts_.workspace.session.isOpen())
            refresh();
    });
    refresh();
    watchDevices();
}

void PortListController::refresh()
{
    PortComboBox* list = parts_.controls.portList;
    const QString picked = list->count() > 0 ? list->currentText() : QString();
    const std::vector<PortChoice> choices = portChoices(comm::discoverSerialDevices(), added_);
    {
        // One change of the current item, not one per row.
        const QSignalBlocker quiet(list);
        list->clear();
        for (const PortChoice& choice : choices) {
            list->addItem(choice.name);
            if (!choice.description.isEmpty())
                list->setItemData(list->count() - 1, choice.description, PortComboBox::kDescriptionRole);
        }
    }
    // The pick as it was; else the first device given, COM3 as com3 too.
    int index = picked.isEmpty() ? -1 : list->findText(picked, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0 && !added_.isEmpty()) {
        index = list->findText(added_.front(), Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0)
            index = list->findText(added_.front(), Qt::MatchFixedString);
    }
    list->setCurrentIndex(std::max(index, 0));
    list->showCurrentDescription();
}

void PortListController::watchDevices()
{
    if (devices_->descriptor() < 0)
        return;
    // A hub's worth of adapters, or a flapping cable, sends events in bursts:
    // the list is read once for each burst, not once for each event.
    auto* settle = new QTimer(this);
    settle->setSingleShot(true);
    settle->setInterval(kDeviceEventsSettleMs);
    connect(settle, &QTimer::timeout, this, [this] {
        // An open port's list is locked, as is a waited-for one's; it is read
        // again at the next drop-down.
        const Workspace& w = parts_.workspace;
        if (!w.session.isOpen() && !w.reconnect.waiting() && !parts_.controls.portList->view()->isVisible())
            refresh();
    });
    devices_.onReadable(devices_->descriptor(), this, [this, settle] {
        if (devices_->drain() && !settle->isActive())
            settle->start();
    });
}

bool PortListController::addDevice(const QString& path)
{
    const std::string name = path.trimmed().toStdString();
    if (!comm::devicePathFor(name) && !QDir::isAbsolutePath(path.trimmed())) {
        parts_.say(wording::notADevicePath(path), QMessageBox::Information);
        return false;
    }
    const QString device = QString::fromStdString(name);
    if (!added_.contains(device, Qt::CaseInsensitive))
        added_ << device;
    if (!parts_.workspace.session.isOpen()) {
        refresh();
        PortComboBox* list = parts_.controls.portList;
        list->setCurrentIndex(list->findText(device, Qt::MatchFixedString));
    }
    return true;
}

void PortListController::chooseDeviceToAdd()
{
    bool ok = false;
    const QString path = QInputDialog::getText(&parts_.window, Words::tr("添加设备"),
        Words::tr("设备路径（如 /dev/ttyUSB0、/dev/pts/3）："), QLineEdit::Normal, QString(), &ok);
    if (ok && !path.trimmed().isEmpty())
        addDevice(path);
}

} // namespace comdebug::ui
