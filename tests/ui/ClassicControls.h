#pragma once
// What the classic window's controls must hold at any size and with any
// font: each inside its container and the window, no two on top of each
// other, every label as large as its text.

#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace comdebug::ui::testing {

// Every control of the classic window, by its object name.
inline const std::vector<const char*>& classicControls()
{
    static const std::vector<const char*> names
        = {"settingsGroup", "portLabel", "baudLabel", "dataBitsLabel", "parityLabel", "stopBitsLabel",
            "portList", "baudList", "dataBitsList", "parityList", "stopBitsList", "portButton",
            "receiveGroup", "receivePane", "receiveModeGroup", "receiveHex", "receiveText", "sendGroup",
            "sendEntry", "sendButton", "sendModeGroup", "sendHex", "sendText", "clearButton", "topButton",
            "helpButton", "exitButton", "creditLabel", "addressLabel", "webLink", "mailLink", "phoneLabel"};
    return names;
}

// Where `widget` lies in `window`'s client area.
inline QRect placeIn(const QWidget& window, const QWidget& widget)
{
    return {widget.mapTo(&window, QPoint(0, 0)), widget.size()};
}

inline void expectClassicControlsFit(const QWidget& window, const std::string& where)
{
    std::vector<const QWidget*> controls;
    for (const char* name : classicControls()) {
        const auto* widget = window.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr) << name;
        controls.push_back(widget);
    }
    const QRect client = window.rect();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const QWidget& widget = *controls[i];
        const char* name = classicControls()[i];
        EXPECT_FALSE(widget.isHidden()) << where << ": " << name;
        EXPECT_FALSE(widget.size().isEmpty()) << where << ": " << name;
        EXPECT_TRUE(widget.parentWidget()->rect().contains(widget.geometry()))
            << where << ": " << name << " sticks out of "
            << widget.parentWidget()->objectName().toStdString();
        EXPECT_TRUE(client.contains(placeIn(window, widget)))
            << where << ": " << name << " sticks out of the window";
        if (qobject_cast<const QLabel*>(&widget) != nullptr) {
            EXPECT_GE(widget.width(), widget.sizeHint().width()) << where << ": " << name << " cuts its text";
            EXPECT_GE(widget.height(), widget.sizeHint().height())
                << where << ": " << name << " cuts its text";
        }
        // A group holds its controls; any other two share no pixel.
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const QWidget& other = *controls[j];
            if (widget.isAncestorOf(&other) || other.isAncestorOf(&widget))
                continue;
            EXPECT_FALSE(placeIn(window, widget).intersects(placeIn(window, other)))
                << where << ": " << name << " overlaps " << classicControls()[j];
        }
    }
}

} // namespace comdebug::ui::testing
