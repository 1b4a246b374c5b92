// The port list beyond the classic one: devices added by path from the
// port group's menu, and descriptions in a drop-down as wide as its longest
// entry while the closed box keeps its classic size.
#include "PortComboBox.h"
#include "WindowFixture.h"

#include <QAbstractItemView>
#include <QFontMetrics>

namespace comdebug::ui::testing {
namespace {

class AddedDevices : public WindowTest { };

TEST_F(AddedDevices, AreListedAndSelected)
{
    makeWindow();
    auto* list = get<PortComboBox>("portList");
    const int before = list->count();
    EXPECT_TRUE(window->addDevice(QStringLiteral("/dev/pts/42")));
    EXPECT_EQ(list->count(), before + 1);
    EXPECT_EQ(list->currentText(), QStringLiteral("/dev/pts/42"));
    // Once only, and it stays through a refresh.
    EXPECT_TRUE(window->addDevice(QStringLiteral("/dev/pts/42")));
    list->showPopup();
    list->hidePopup();
    EXPECT_EQ(list->count(), before + 1);
    EXPECT_EQ(list->currentText(), QStringLiteral("/dev/pts/42"));
    EXPECT_TRUE(messages.empty());

    EXPECT_FALSE(window->addDevice(QStringLiteral("ttyUSB0")));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.front().text, U(u"设备“ttyUSB0”无法添加：请输入设备的完整路径，如 /dev/ttyUSB0。"));
    EXPECT_EQ(list->count(), before + 1);

    // The port group's right-click menu offers it.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    bool offered = false;
    EXPECT_TRUE(withContextMenu(list, list->rect().center(), [&](QMenu& menu) {
        for (QAction* a : menu.actions())
            offered = offered || a->objectName() == QStringLiteral("addDeviceAction");
    }));
    EXPECT_TRUE(offered);
}

TEST(PortListBox, TheDropDownShowsDescriptionsAndIsWideEnoughForThem)
{
    PortComboBox list;
    list.setFixedWidth(81);
    list.addItems({QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0")});
    const QString description = QStringLiteral("FT232R USB UART (A50285BI)");
    list.setItemData(1, description, PortComboBox::kDescriptionRole);
    EXPECT_EQ(list.entryText(0), QStringLiteral("COM1"));
    EXPECT_EQ(list.entryText(1), QStringLiteral("/dev/ttyUSB0  FT232R USB UART (A50285BI)"));
    list.setCurrentIndex(1);
    EXPECT_EQ(list.toolTip(), description);
    EXPECT_EQ(list.currentText(), QStringLiteral("/dev/ttyUSB0")) << "the closed box shows the path";

    list.show();
    list.showPopup();
    const int needed = QFontMetrics(list.view()->font()).horizontalAdvance(list.entryText(1));
    EXPECT_GE(list.view()->width(), needed);
    EXPECT_EQ(list.width(), 81);
    list.hidePopup();
}

} // namespace
} // namespace comdebug::ui::testing
