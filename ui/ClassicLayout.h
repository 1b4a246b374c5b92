#pragma once
// The classic window: every control with its place, size and text, in one
// table, and the items and defaults of the five setting lists. Places are in
// twips, as the layout was drawn (15 twips make a pixel at 96 dpi; Qt scales
// pixels for other densities).

#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QWidget;

namespace comdebug::capture {
class ReceiveLog;
}

namespace comdebug::ui {

class LinkLabel;
class PortComboBox;
class ReceivePane;
class SendEntry;

// The window's inner size, in twips.
inline constexpr int kClassicWidth = 9795;
inline constexpr int kClassicHeight = 6135;

// Pixels for a length in twips.
int pixels(int twips);

// The controls of the classic window, made by buildClassicWindow.
struct ClassicWindow {
    QGroupBox* settingsGroup = nullptr;
    QLabel* portLabel = nullptr;
    QLabel* baudLabel = nullptr;
    QLabel* dataBitsLabel = nullptr;
    QLabel* parityLabel = nullptr;
    QLabel* stopBitsLabel = nullptr;
    PortComboBox* portList = nullptr;
    QComboBox* baudList = nullptr;
    QComboBox* dataBitsList = nullptr;
    QComboBox* parityList = nullptr;
    QComboBox* stopBitsList = nullptr;
    QPushButton* portButton = nullptr;

    QGroupBox* receiveGroup = nullptr;
    ReceivePane* receivePane = nullptr;
    QGroupBox* receiveModeGroup = nullptr;
    QRadioButton* receiveHex = nullptr;
    QRadioButton* receiveText = nullptr;

    QGroupBox* sendGroup = nullptr;
    SendEntry* sendEntry = nullptr;
    QPushButton* sendButton = nullptr;
    QGroupBox* sendModeGroup = nullptr;
    QRadioButton* sendHex = nullptr;
    QRadioButton* sendText = nullptr;

    QPushButton* clearButton = nullptr;
    QPushButton* topButton = nullptr;
    QPushButton* helpButton = nullptr;
    QPushButton* exitButton = nullptr;

    QLabel* creditLabel = nullptr;
    QLabel* addressLabel = nullptr;
    LinkLabel* webLink = nullptr;
    LinkLabel* mailLink = nullptr;
    QLabel* phoneLabel = nullptr;
};

// Makes every control of the table inside `window`, each named (objectName)
// as its member above, placed, sized and captioned; the receive pane shows
// `log`. Labels are sized to their text; the footer's text shrinks until no
// label runs into its neighbour. The lists are left empty.
ClassicWindow buildClassicWindow(QWidget* window, capture::ReceiveLog& log);

// Places every control of `w` for a classic part `extra` pixels wider and
// taller than the classic size: the receive pane and the send entry take the
// extra room, the controls right of them and below them move with their edges,
// the buttons below spread along the widened row, and the rest stays. An extra
// of (0, 0) puts every control back at its classic place and size.
void placeClassicWindow(const ClassicWindow& w, QSize extra);

// A setting list's items and the one selected at start.
struct SettingList {
    QStringList items;
    int defaultIndex;
};
SettingList baudRates();
// The baud rates with `rate` among them in order (added when the list lacks
// it), and selected.
SettingList baudRatesWith(std::uint32_t rate);
SettingList dataBits();
SettingList parities(); // positions are the parity codes: none, odd, even, mark, space
SettingList stopBits(); // positions are the stop-bit codes: one, one and a half, two

// Fills `list` with `setting`'s items and selects its default.
void fill(QComboBox* list, const SettingList& setting);

// The maker's addresses behind the two links.
inline constexpr char kWebAddress[] = "https://www.kestrune.example/";
inline constexpr char kMailAddress[] = "support@kestrune.example";
inline constexpr char16_t kMailSubject[] = u"Kestrune客户信息";

} // namespace comdebug::ui
