#include "Reconnect.h"

#include "DeviceWatcher.h"
#include "PathWatcher.h"
#include "PortDiscovery.h"
#include "PortName.h"

#include <QSocketNotifier>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

namespace comdebug::session {

namespace {

// Where `path` leads now, links resolved; empty when nowhere.
std::string leadsTo(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    return ec ? std::string() : target.string();
}

bool isFinal(comm::OpenError::Kind kind)
{
    // What waiting cannot mend. The rest passes: a node not there yet or
    // without hardware answering, permissions udev has not set yet, another
    // program that lets go.
    using Kind = comm::OpenError::Kind;
    return kind == Kind::NotSerialDevice || kind == Kind::SettingsRefused || kind == Kind::InvalidSettings;
}

} // namespace

Reconnect::Reconnect(PortSession& session, QObject* parent)
    : QObject(parent)
    , session_(session)
{
    tryTimer_.setSingleShot(true);
    // A coarse timer may fire early, and a back-off must not.
    tryTimer_.setTimerType(Qt::PreciseTimer);
    connect(&tryTimer_, &QTimer::timeout, this, &Reconnect::tryOpen);
}

Reconnect::~Reconnect() = default;

void Reconnect::noteOpened(std::string_view portName)
{
    opened_ = comm::identifyDevice(portName);
}

Reconnect::WaitStart Reconnect::waitFor(std::string_view portName, const comm::PortSettings& settings)
{
    stop();
    session_.close();
    const std::optional<std::string> path = comm::devicePathFor(portName);
    if (!path)
        return {WaitStart::Kind::UnknownPort, 0};
    if (!path_ || watchedPath_ != *path) {
        pathNotifier_.reset();
        watchedPath_.clear();
        path_ = std::make_unique<comm::PathWatcher>(*path);
        // Without it the device's return is seen only where the device
        // watcher looks, and not at all for a link: nothing would end the
        // wait but the user.
        if (path_->descriptor() < 0) {
            const int error = path_->error();
            path_.reset();
            return {WaitStart::Kind::Unwatchable, error};
        }
        watchedPath_ = *path;
        pathNotifier_ = notifierFor(path_->descriptor(), [this] { eventsArrived(path_->drain()); });
    }
    portName_ = std::string(portName);
    lost_ = opened_ && opened_->path == *path ? *opened_ : comm::DeviceIdentity {*path, *path, {}};
    settings_ = settings;
    tries_ = 0;
    sinceTry_.invalidate();
    busyRetry_ = kFirstBusyRetry;
    waiting_ = true;

    if (!devices_) {
        devices_ = std::make_unique<comm::DeviceWatcher>();
        devicesNotifier_ = notifierFor(devices_->descriptor(), [this] { eventsArrived(devices_->drain()); });
    }
    // What happened before this wait is not what it waits for.
    devices_->drain();
    path_->drain();
    for (QSocketNotifier* notifier : {devicesNotifier_.get(), pathNotifier_.get()}) {
        if (notifier != nullptr)
            notifier->setEnabled(true);
    }
    return {};
}

std::unique_ptr<QSocketNotifier> Reconnect::notifierFor(int descriptor, const std::function<void()>& drain)
{
    if (descriptor < 0)
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    notifier->setEnabled(false);
    connect(notifier.get(), &QSocketNotifier::activated, this, drain);
    return notifier;
}

void Reconnect::stop()
{
    tryTimer_.stop();
    for (QSocketNotifier* notifier : {devicesNotifier_.get(), pathNotifier_.get()}) {
        if (notifier != nullptr)
            notifier->setEnabled(false);
    }
    waiting_ = false;
}

void Reconnect::eventsArrived(bool relevant)
{
    // Everything waiting was drained; one try answers all of it, and a try
    // due no later answers this too. A busy device's later retry is brought
    // forward: the event may be the device let go.
    if (!relevant)
        return;
    using std::chrono::milliseconds;
    const milliseconds since(sinceTry_.isValid() ? sinceTry_.elapsed() : kTrySpacing.count());
    const milliseconds due = std::max(milliseconds(0), kTrySpacing - since);
    if (tryTimer_.isActive() && milliseconds(tryTimer_.remainingTime()) <= due)
        return;
    tryTimer_.start(due);
}

void Reconnect::retryBusy()
{
    // Letting go of a device tells nothing, so the device is asked again:
    // soon for a program that only probed it, then seldom for one that keeps it.
    tryTimer_.start(busyRetry_);
    busyRetry_ = std::min(busyRetry_ * 2, kLongestBusyRetry);
}

void Reconnect::tryOpen()
{
    // The user opened a port meanwhile: the wait is over, and that port stays.
    if (session_.isOpen()) {
        stop();
        return;
    }
    ++tries_;
    sinceTry_.start();

    const std::string now = leadsTo(lost_.path);
    // Only a serial number needs udev's list; a plain path is what it leads to.
    const std::vector<comm::SerialDevice> present
        = lost_.serialNumber.empty() ? std::vector<comm::SerialDevice>() : comm::discoverSerialDevices();
    const std::optional<std::string> found = comm::locateDevice(lost_, present, now);
    if (!found) {
        busyRetry_ = kFirstBusyRetry;
        return;
    }
    const std::string target = *found == lost_.path ? portName_ : *found;

    if (!session_.open(target, settings_)) {
        const comm::OpenError::Kind kind = session_.openError().kind;
        if (kind == comm::OpenError::Kind::Busy) {
            retryBusy();
            return;
        }
        busyRetry_ = kFirstBusyRetry;
        if (!isFinal(kind))
            return;
        const GaveUp why {GaveUp::Kind::OpenRefused, session_.openError(), {}};
        stop();
        emit gaveUp(why);
        return;
    }
    const comm::SettingsReport& report = session_.settingsReport();
    if (!report.allTaken() || !session_.hasReader()) {
        const GaveUp why {
            report.allTaken() ? GaveUp::Kind::NoReader : GaveUp::Kind::SettingsNotTaken, {}, report};
        session_.close();
        stop();
        emit gaveUp(why);
        return;
    }
    stop();
    noteOpened(target);
    emit reopened(QString::fromStdString(target));
}

} // namespace comdebug::session
