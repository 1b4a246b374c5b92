#pragma once
// The port list: tells its window before it drops down, so that the list can
// be refreshed with the devices present at that moment.

#include <QComboBox>

namespace comdebug::ui {

class PortComboBox : public QComboBox {
    Q_OBJECT

public:
    using QComboBox::QComboBox;

    void showPopup() override
    {
        emit aboutToDropDown();
        QComboBox::showPopup();
    }

signals:
    void aboutToDropDown();
};

} // namespace comdebug::ui
