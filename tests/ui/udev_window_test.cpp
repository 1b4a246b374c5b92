// The port list against adapters umockdev emulates (their sysfs attributes,
// udev properties and uevents): two of one model told apart, plugged and
// unplugged while the window runs, the user's pick kept.
#include "EmulatedAdapters.h" // before Qt's headers

#include "WindowFixture.h"

#include <string>

namespace comdebug::ui::testing {
namespace {

class UdevWindow : public WindowTest, protected comdebug::testing::EmulatedAdapters {
protected:
    void SetUp() override { ASSERT_TRUE(active()) << "run through umockdev-wrapper"; }

    int row(const std::string& node) const
    {
        return comboBox("portList")->findText(QString::fromStdString(node));
    }
    QString descriptionOf(const std::string& node) const
    {
        return comboBox("portList")->itemData(row(node), Qt::ToolTipRole).toString();
    }
};

TEST_F(UdevWindow, TheListFollowsPlugAndUnplugAndKeepsThePick)
{
    const Adapter first = plug("1-1", "ttyUSB0", "188:0", "A50285BI");
    plug("1-2", "ttyUSB1", "188:1", "A6008isP");
    makeWindow();
    ASSERT_GE(row("/dev/ttyUSB0"), 0);
    ASSERT_GE(row("/dev/ttyUSB1"), 0);
    // Two of one model, told apart by their serial numbers.
    EXPECT_EQ(descriptionOf("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART (A50285BI)"));
    EXPECT_EQ(descriptionOf("/dev/ttyUSB1"), QStringLiteral("FT232R USB UART (A6008isP)"));
    comboBox("portList")->setCurrentIndex(row("/dev/ttyUSB1"));

    unplug(first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return row("/dev/ttyUSB0") < 0; }, 5000));
    EXPECT_EQ(comboBox("portList")->currentText(), QStringLiteral("/dev/ttyUSB1"));

    // Replugged, the adapter takes the next free name.
    plug("1-1", "ttyUSB2", "188:2", "A50285BI");
    EXPECT_TRUE(QTest::qWaitFor([&] { return row("/dev/ttyUSB2") >= 0; }, 5000));
    EXPECT_EQ(descriptionOf("/dev/ttyUSB2"), QStringLiteral("FT232R USB UART (A50285BI)"));
    EXPECT_EQ(comboBox("portList")->currentText(), QStringLiteral("/dev/ttyUSB1"));
    EXPECT_TRUE(messages.empty());
}

} // namespace
} // namespace comdebug::ui::testing
