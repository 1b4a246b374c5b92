#pragma once
// Whether each socket notifier an object holds goes before the descriptor it
// watches: made before the owner is destroyed, it looks, as each notifier is
// destroyed, whether its descriptor is still open. Outlive the owner.

#include <QObject>
#include <QSocketNotifier>

#include <fcntl.h>

namespace comdebug::testing {

class NotifierCheck {
public:
    explicit NotifierCheck(const QObject& owner)
    {
        for (QSocketNotifier* notifier : owner.findChildren<QSocketNotifier*>()) {
            ++watched;
            QObject::connect(notifier, &QObject::destroyed, [this, fd = notifier->socket()] {
                if (::fcntl(static_cast<int>(fd), F_GETFD) == -1)
                    ++outlived;
            });
        }
    }
    NotifierCheck(const NotifierCheck&) = delete;
    NotifierCheck& operator=(const NotifierCheck&) = delete;

    int watched = 0;
    int outlived = 0; // notifiers destroyed after their descriptor was closed
};

} // namespace comdebug::testing
