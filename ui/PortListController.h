#pragma once
// The classic port list: the COM names the window always offers, the serial
// devices found on the machine with their descriptions, and the devices the
// user added by path. Read again when devices come and go (in bursts, once
// per burst) and at each drop-down, never while a port is open or waited for.
//
// Threads: the window's thread only.

#include "DeviceWatcher.h"
#include "Watched.h"
#include "WindowParts.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace comdebug::ui {

struct PortChoice {
    QString name;
    QString description; // empty for none
};

// What the list offers: COM1…COM6, then `found`, then `added` not among them
// (whatever their case).
std::vector<PortChoice> portChoices(const std::vector<comm::SerialDevice>& found, const QStringList& added);

class PortListController : public QObject {
    Q_OBJECT

public:
    // `added` are devices given by path (the command line's); the first is
    // chosen at the start.
    PortListController(const WindowParts& parts, QStringList added);

    // Reads the list again, keeping the user's pick when it is still there.
    void refresh();
    // Adds a device by its path (or COMn) and selects it; false, and a
    // message, for what is no path.
    bool addDevice(const QString& path);
    // Asks the user for a device's path and adds it.
    void chooseDeviceToAdd();

private:
    void watchDevices();

    WindowParts parts_;
    QStringList added_;
    session::Watched<comm::DeviceWatcher> devices_;
};

} // namespace comdebug::ui
