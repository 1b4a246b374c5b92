#pragma once
// The port list: tells its window before it drops down, so that the list can
// be refreshed with the devices present at that moment. Closed it keeps the
// classic size and shows the path; dropped down it is as wide as its longest
// entry and shows each path with the device's description.

#include <QComboBox>

namespace comdebug::ui {

class PortComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit PortComboBox(QWidget* parent = nullptr);

    // Where an item keeps its device's description ("FT232R USB UART
    // (A50285BI)"); also the item's tooltip.
    static constexpr int kDescriptionRole = Qt::ToolTipRole;

    // What the drop-down shows for item `index`: the path, then the
    // description when there is one.
    [[nodiscard]] QString entryText(int index) const;

    // The current item's description as the box's tooltip; for a refill
    // made with signals blocked.
    void showCurrentDescription();

    void showPopup() override;

signals:
    void aboutToDropDown();
};

} // namespace comdebug::ui
