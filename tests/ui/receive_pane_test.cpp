// The receive pane on its own, over a log the test fills: what the user does
// with it by mouse and keyboard, what it copies and what it paints.
#include "ControlLabels.h"
#include "Recorder.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace comdebug::ui {
namespace {

using capture::TextPlace;
using Mark = capture::ReceiveLog::Mark;

class Pane : public ::testing::Test {
protected:
    void SetUp() override
    {
        pane = std::make_unique<ReceivePane>(log);
        // One width for every character, so a column is a fixed distance.
        pane->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        pane->resize(420, 200);
        pane->setMessageSink([this](const QString& text) { messages << text; });
        pane->show();
        QApplication::clipboard()->clear();
    }

    // Values 00, 01, ... as HEX lines of sixteen.
    void receiveHex(int count)
    {
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < count; ++i)
            bytes.push_back(static_cast<std::uint8_t>(i));
        log.append(bytes);
        takeIn();
    }
    // 600,000 lines received at 5 s, then "end" at 6 s: too long to take in
    // again at once, so an option changed shows its last lines first.
    // Long enough that the pane cannot take it in again in one refresh: a
    // sanitized build reads it several times slower, and needs fewer.
#ifdef COMDEBUG_SANITIZED
    static constexpr int kLongLogLines = 150'000;
#else
    static constexpr int kLongLogLines = 600'000;
#endif
    static QString lastLongLine()
    {
        return QString::number(kLongLogLines - 1);
    }
    void showLongLog()
    {
        log.addMark(Mark::TextMode);
        std::string lines;
        for (int i = 0; i < kLongLogLines; ++i)
            lines += "line " + std::to_string(i) + "\r\n";
        log.append({reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()}, 5000);
        log.append(std::vector<std::uint8_t> {'e', 'n', 'd'}, 6000);
        pane->refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->isCaughtUp(); }, 60000));
    }
    void receiveText(std::string_view text)
    {
        log.addMark(Mark::TextMode);
        log.append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        takeIn();
    }
    // What the log holds, in the pane: at once, or by the next frames on a
    // busy machine.
    void takeIn()
    {
        pane->refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->isCaughtUp(); }, 20000));
    }

    // The middle of a character cell, in the viewport.
    QPoint at(std::int64_t line, int column) const
    {
        const QFontMetricsF metrics(pane->font());
        const double x = 4 + (column + 0.1) * metrics.horizontalAdvance(QLatin1Char('0'));
        const double y = 4 + (static_cast<double>(line) + 0.5) * std::ceil(metrics.height());
        return QPointF(x, y).toPoint();
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(pane.get(), static_cast<Qt::Key>(key), modifiers);
    }

    capture::ReceiveLog log;
    std::unique_ptr<ReceivePane> pane;
    QStringList messages;
};

TEST_F(Pane, TheMouseSelectsAndCopyGivesTheTextAsATextBoxWould)
{
    receiveHex(40);
    QWidget* surface = pane->viewport();
    QTest::mousePress(surface, Qt::LeftButton, {}, at(0, 3));
    QTest::mouseMove(surface, at(1, 5));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, at(1, 5));
    EXPECT_EQ(pane->selectionAnchor(), (TextPlace {0, 3}));
    EXPECT_EQ(pane->selectionPosition(), (TextPlace {1, 5}));
    const QString expected = QStringLiteral("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n10 11");
    EXPECT_EQ(pane->selectedText(), expected);
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), expected);

    // Shift and a click move only the selection's end; a double click takes
    // the value under the pointer.
    QTest::mouseClick(surface, Qt::LeftButton, Qt::ShiftModifier, at(2, 1));
    EXPECT_EQ(pane->selectionAnchor(), (TextPlace {0, 3}));
    EXPECT_EQ(pane->selectionPosition(), (TextPlace {2, 1}));
    QTest::mouseDClick(surface, Qt::LeftButton, {}, at(1, 7));
    EXPECT_EQ(pane->selectedText(), QStringLiteral("12"));
}

TEST_F(Pane, TheKeyboardSelectsAndScrolls)
{
    receiveText("ab\r\n\xF0\x9F\x98\x80x\r\nlast");
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(pane->selectedText(), pane->toPlainText());
    EXPECT_EQ(pane->toPlainText(), QString::fromUtf16(u"ab\n\U0001F600x\nlast"));

    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
        TextPlace position;
    };
    pane->setSelection({0, 1}, {0, 1});
    const Step steps[] = {
        {Qt::Key_Right, Qt::ShiftModifier, {0, 2}},
        {Qt::Key_Right, Qt::ShiftModifier, {1, 0}}, // over the break
        {Qt::Key_Right, Qt::ShiftModifier, {1, 2}}, // a surrogate pair is one step
        {Qt::Key_Left, Qt::ShiftModifier, {1, 0}},
        {Qt::Key_Left, Qt::ShiftModifier, {0, 2}},
        {Qt::Key_Down, Qt::ShiftModifier, {1, 2}},
        {Qt::Key_End, Qt::ShiftModifier, {1, 3}},
        {Qt::Key_Home, Qt::ShiftModifier, {1, 0}},
        {Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier, {2, 4}},
        {Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier, {0, 0}},
    };
    for (const Step& step : steps) {
        key(step.key, step.modifiers);
        EXPECT_EQ(pane->selectionPosition(), step.position) << step.key;
        EXPECT_EQ(pane->selectionAnchor(), (TextPlace {0, 1})) << step.key;
    }

    // Without Shift the keys scroll and leave the selection alone.
    receiveHex(16 * 100);
    QScrollBar* bar = pane->verticalScrollBar();
    bar->setValue(0);
    key(Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 1);
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
    key(Qt::Key_Up);
    EXPECT_EQ(bar->value(), bar->maximum() - 1);
    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(pane->selectionPosition(), (TextPlace {0, 0}));
}

TEST_F(Pane, TheContextMenuCopiesAndSelectsAll)
{
    receiveHex(3);
    // Each pass opens the menu, checks what it offers and picks an entry.
    const auto pick = [&](int index, std::vector<bool>& enabled) {
        QTimer::singleShot(0, [&, index] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            std::vector<QAction*> entries;
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    entries.push_back(action);
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_TRUE(entries[0]->text().startsWith(QString::fromUtf16(u"复制(&C)")));
            EXPECT_TRUE(entries[1]->text().startsWith(QString::fromUtf16(u"全选(&A)")));
            enabled = {entries[0]->isEnabled(), entries[1]->isEnabled()};
            entries[static_cast<std::size_t>(index)]->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at(0, 1), pane->viewport()->mapToGlobal(at(0, 1)));
        QApplication::sendEvent(pane->viewport(), &event);
    };
    std::vector<bool> enabled;
    pick(1, enabled);
    EXPECT_EQ(enabled, (std::vector<bool> {false, true})) << "nothing to copy yet";
    EXPECT_EQ(pane->selectedText(), QStringLiteral("00 01 02 "));
    pick(0, enabled);
    EXPECT_EQ(enabled, (std::vector<bool> {true, true}));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("00 01 02 "));
}

TEST_F(Pane, CopyRefusesASelectionTooBigForTheClipboard)
{
    receiveHex(64); // four lines of 48 characters
    pane->setCopyLimit(100);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    pane->selectAll();
    pane->copy();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0],
        QString::fromUtf16(u"所选内容超过 100 个字符，太大，无法复制到剪贴板。\n请少选一些，分几次复制。"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    pane->setSelection({1, 0}, {2, 48}); // 97 characters
    pane->copy();
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(QApplication::clipboard()->text().size(), 97);
}

// A line far wider than the pane, read only near where the user is: keys,
// clicks, double clicks, copying and painting give what the whole line gives
// (reckoned here from the whole line, as the pane once did).
TEST_F(Pane, ALongLineActsAsTheWholeLineWould)
{
    std::string bytes;
    while (bytes.size() < 200000)
        bytes += "abcdefgh ";
    const std::size_t pair = bytes.size();
    const std::size_t run = pair + 2;
    bytes += "\xF0\x9F\x98\x80"; // one pair, two units
    bytes += std::string(20000, 'x'); // a word longer than a double click reaches
    bytes += " tail\r\nshort";
    log.addMark(Mark::TextMode);
    log.append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    while (!pane->refresh()) { }
    const std::u16string line = pane->view().line(0);
    const std::size_t length = line.size();
    ASSERT_EQ(length, run + 20000 + 5);
    std::vector<double> edges;
    double x = 0;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t first = i;
        const double next = pane->view().step(x, line, i);
        edges.insert(edges.end(), i - first, x);
        x = next;
    }
    edges.push_back(x);
    QScrollBar* bar = pane->horizontalScrollBar();
    // The column a click at `point` on line 0 gives by the whole line.
    const auto columnAt = [&](QPoint point) {
        const double at = point.x() - 4 + bar->value();
        std::size_t c = 0;
        while (c < line.size()) {
            std::size_t next = c + 1;
            while (next < line.size() && edges[next] == edges[c])
                ++next;
            if (at < (edges[c] + edges[next]) / 2)
                break;
            c = next;
        }
        return c;
    };

    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
        TextPlace position;
    };
    const Step steps[] = {
        {Qt::Key_End, Qt::ShiftModifier, {0, length}},
        {Qt::Key_Left, Qt::ShiftModifier, {0, length - 1}},
        {Qt::Key_Right, Qt::ShiftModifier, {0, length}},
        {Qt::Key_Right, Qt::ShiftModifier, {1, 0}},
        {Qt::Key_Left, Qt::ShiftModifier, {0, length}},
        {Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier, {1, 5}},
        {Qt::Key_Up, Qt::ShiftModifier, {0, 5}},
    };
    pane->setSelection({}, {});
    for (const Step& step : steps) {
        key(step.key, step.modifiers);
        EXPECT_EQ(pane->selectionPosition(), step.position) << step.key;
    }
    // Shift+End scrolled the line's end into sight, as far as it could.
    pane->setSelection({}, {});
    key(Qt::Key_End, Qt::ShiftModifier);
    const int width = pane->viewport()->width() - 8;
    EXPECT_EQ(bar->value(), std::min(bar->maximum(), static_cast<int>(edges.back()) - width));
    // A surrogate pair far into the line is one step.
    pane->setSelection({0, pair + 2}, {0, pair + 2});
    key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(pane->selectionPosition(), (TextPlace {0, pair}));
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(pane->selectionPosition(), (TextPlace {0, pair + 2}));
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(pane->selectionAnchor(), (TextPlace {0, 0}));
    EXPECT_EQ(pane->selectionPosition(), (TextPlace {1, 5}));

    // Clicks far into the line, then a double click on the last word.
    key(Qt::Key_End);
    ASSERT_EQ(bar->value(), bar->maximum());
    QWidget* surface = pane->viewport();
    for (const int column : {0, 7, 20, 41}) {
        const QPoint point = at(0, column) + QPoint(column % 5, 0);
        QTest::mouseClick(surface, Qt::LeftButton, {}, point);
        EXPECT_EQ(pane->selectionPosition(), (TextPlace {0, columnAt(point)})) << column;
    }
    const QPoint onTail(4 - bar->value() + static_cast<int>(edges[length - 2]), at(0, 0).y());
    QTest::mouseDClick(surface, Qt::LeftButton, {}, onTail);
    EXPECT_EQ(pane->selectionAnchor(), (TextPlace {0, length - 4}));
    EXPECT_EQ(pane->selectionPosition(), (TextPlace {0, length}));
    // In a word longer than its reach, a double click takes the reach.
    bar->setValue(static_cast<int>(edges[run + 10000]));
    const QPoint inRun = at(0, 3);
    const std::size_t clicked = columnAt(inRun);
    QTest::mouseDClick(surface, Qt::LeftButton, {}, inRun);
    EXPECT_EQ(pane->selectionAnchor(), (TextPlace {0, clicked - 4096}));
    EXPECT_EQ(pane->selectionPosition(), (TextPlace {0, clicked + 4096}));

    // Copying takes exactly what is selected, up to the limit exactly.
    const QString whole = QString::fromStdU16String(line);
    const auto units = static_cast<qsizetype>(length);
    pane->setSelection({0, length - 10}, {1, 3});
    pane->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), whole.mid(units - 10) + QStringLiteral("\nsho"));
    pane->setSelection({0, 150000}, {0, 1000});
    pane->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), whole.mid(1000, 149000));
    pane->setCopyLimit(units);
    pane->setSelection({0, 0}, {0, length});
    pane->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), whole);
    pane->setCopyLimit(units - 1);
    pane->copy();
    EXPECT_EQ(messages.size(), 1);
    pane->setSelection({0, pair + 1}, {0, pair + 3}); // from the pair's second half
    EXPECT_EQ(pane->selectedText(), whole.mid(static_cast<qsizetype>(pair) + 1, 2));

    // Painted at the end: the selection's colour over the selected
    // characters only.
    pane->setSelection({0, length - 5}, {0, length});
    key(Qt::Key_End);
    const QImage image = pane->viewport()->grab().toImage();
    const QColor highlight = pane->palette().color(QPalette::Active, QPalette::Highlight);
    const int lineHeight = static_cast<int>(std::ceil(QFontMetricsF(pane->font()).height()));
    const auto highlighted = [&](std::size_t from, std::size_t to) {
        int count = 0;
        const int left = 4 - bar->value() + static_cast<int>(std::ceil(edges[from]));
        const int right = 4 - bar->value() + static_cast<int>(edges[to]);
        for (int y = 4; y < 4 + lineHeight; ++y)
            for (int px = std::max(0, left); px < std::min(image.width(), right); ++px)
                count += image.pixelColor(px, y) == highlight ? 1 : 0;
        return count;
    };
    EXPECT_GT(highlighted(length - 5, length), 0);
    EXPECT_EQ(highlighted(length - 30, length - 6), 0);
    // Text from the left edge on, as well.
    int dark = 0;
    for (int y = 4; y < 4 + lineHeight; ++y)
        for (int px = 0; px < 40; ++px)
            dark += qGray(image.pixel(px, y)) < 128 ? 1 : 0;
    EXPECT_GT(dark, 0);
}

// What the user sees: the selection's colour only where selected, and grey
// text when the pane is disabled.
TEST_F(Pane, PaintsTheSelectionAndTheDisabledLook)
{
    receiveHex(48);
    pane->setSelection({1, 0}, {1, 47});
    const int lineHeight = static_cast<int>(std::ceil(QFontMetricsF(pane->font()).height()));
    const auto hasColour = [&](const QImage& image, int line, QColor colour) {
        for (int y = 4 + line * lineHeight; y < 4 + (line + 1) * lineHeight; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == colour)
                    return true;
        return false;
    };
    const auto darkest = [](const QImage& image) {
        int value = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                value = std::min(value, qGray(image.pixel(x, y)));
        return value;
    };
    QImage image = pane->viewport()->grab().toImage();
    const QColor highlight = pane->palette().color(QPalette::Inactive, QPalette::Highlight);
    EXPECT_FALSE(hasColour(image, 0, highlight));
    EXPECT_TRUE(hasColour(image, 1, highlight));
    EXPECT_FALSE(hasColour(image, 2, highlight));
    const int enabledDarkest = darkest(image);

    pane->setSelection({}, {});
    pane->setEnabled(false);
    image = pane->viewport()->grab().toImage();
    EXPECT_GT(darkest(image), enabledDarkest + 40) << "disabled text is grey";
}

// Sends show in a colour of their own; an option changed shows everything
// received in the new way at once, and what was selected is let go.
TEST_F(Pane, SendsShowInTheirOwnColourAndOptionsRedrawAtOnce)
{
    receiveHex(2);
    log.addSend(std::vector<std::uint8_t> {0xA5}, capture::ReceiveLog::now());
    takeIn();
    EXPECT_EQ(pane->toPlainText(), QStringLiteral("00 01 "));
    pane->selectAll();

    capture::ViewOptions options;
    options.showSent = true;
    pane->setOptions(options);
    EXPECT_EQ(pane->toPlainText(), QString::fromUtf16(u"00 01 \n\u2192 A5 \n"));
    EXPECT_FALSE(pane->hasSelection());
    const int lineHeight = static_cast<int>(std::ceil(QFontMetricsF(pane->font()).height()));
    const auto bluish = [&](const QImage& image, int line) {
        for (int y = 4 + line * lineHeight; y < 4 + (line + 1) * lineHeight; ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor colour = image.pixelColor(x, y);
                if (colour.blue() > colour.red() + 80)
                    return true;
            }
        return false;
    };
    const QImage image = pane->viewport()->grab().toImage();
    EXPECT_FALSE(bluish(image, 0));
    EXPECT_TRUE(bluish(image, 1));

    options.hexChars = true;
    pane->setOptions(options);
    EXPECT_TRUE(
        pane->toPlainText().startsWith(QStringLiteral("00 01 ") + QString(42, u' ') + QStringLiteral(" ..")));
}

// On a log too long to take in again at once, an option changed shows the
// last lines the new way at once; the whole log follows, and then takes over.
TEST_F(Pane, ALongLogShowsItsLastLinesTheNewWayAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(showLongLog());
    const std::int64_t all = pane->lineCount();
    ASSERT_EQ(all, kLongLogLines + 1);
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());

    capture::ViewOptions options;
    options.timestamps = true;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    pane->setOptions(options);
    ASSERT_FALSE(pane->isCaughtUp()) << "the log went in again at once: no stand-in to see";
    const std::int64_t shown = pane->lineCount();
    EXPECT_LT(shown, all);
    EXPECT_EQ(pane->view().consumed() < log.size(), true);
    const QStringList tail = pane->toPlainText().split(QLatin1Char('\n'));

    EXPECT_EQ(tail.back(), QStringLiteral("[00:00:06.000] end"));
    EXPECT_EQ(tail.at(tail.size() - 2), QStringLiteral("[00:00:05.000] line ") + lastLongLine());
    EXPECT_EQ(pane->verticalScrollBar()->value(), pane->verticalScrollBar()->maximum());

    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->isCaughtUp(); }, 60000));
    EXPECT_EQ(pane->lineCount(), all);
    EXPECT_TRUE(pane->toPlainText().startsWith(QStringLiteral("[00:00:05.000] line 0\n")));
    EXPECT_EQ(pane->verticalScrollBar()->value(), pane->verticalScrollBar()->maximum());
}

// While the last lines stand in for a long log taken in again, what is
// written from the pane is what it shows: a save of the selection there
// takes its text and the bytes behind it, and a text log starts after it.
TEST_F(Pane, FilesWrittenDuringAReReadTakeWhatIsShown)
{
    ASSERT_NO_FATAL_FAILURE(showLongLog());
    QWidget window;
    record::CaptureSave saver(log);
    record::CaptureLogger logger(log);
    Recorder recorder(log, saver, logger, *pane, window);
    QTemporaryDir folder;
    // No events from here to the last save: the stand-in stays.
    const auto saved = [&](const QString& name, bool raw) {
        if (!recorder.save(folder.filePath(name), raw, false))
            return QByteArray("(not started)");
        for (int i = 0; i < 6000 && recorder.saver().progress().active; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return testing::contentsOf(folder.filePath(name));
    };

    ::setenv("TZ", "UTC", 1);
    ::tzset();
    pane->setOptions({.timestamps = true});
    ASSERT_FALSE(pane->isCaughtUp()) << "the log went in again at once: no stand-in to see";
    const std::int64_t last = pane->lineCount() - 1;
    pane->setSelection({last - 1, 20}, {last, 18});
    ASSERT_EQ(pane->selectedText(), lastLongLine() + QStringLiteral("\n[00:00:06.000] end"));
    EXPECT_EQ(saved(QStringLiteral("part.txt"), false), pane->selectedText().toUtf8());
    EXPECT_EQ(saved(QStringLiteral("part.bin"), true), lastLongLine().toLatin1() + QByteArray("\r\nend"));

    ASSERT_TRUE(recorder.startLog(folder.filePath(QStringLiteral("new.log")), false));
    ASSERT_FALSE(pane->isCaughtUp());
    log.append(std::vector<std::uint8_t> {'n', 'e', 'w', '\r', '\n'}, 7000);
    recorder.stopLog();
    const QByteArray expected("[00:00:07.000] new\n");
    QByteArray logged;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return (logged = testing::contentsOf(folder.filePath(QStringLiteral("new.log")))) == expected;
        },
        20000))
        << logged.left(200).toStdString();
}

// Ctrl with =, - and 0, and Ctrl with the wheel, size the font from the one
// the pane was given, which stays the base when it changes.
TEST_F(Pane, TheFontZoomsByKeysAndWheel)
{
    const double base = pane->font().pointSizeF();
    QSignalSpy zoomed(pane.get(), &ReceivePane::zoomChanged);
    QTest::keyClick(pane.get(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(pane->zoom(), 1);
    EXPECT_EQ(pane->font().pointSizeF(), base + 1);
    QTest::keyClick(pane.get(), Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(pane.get(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(pane->zoom(), -1);
    const QPoint middle = pane->viewport()->rect().center();
    QWheelEvent wheel(middle, pane->viewport()->mapToGlobal(middle), {},
        {0, 2 * QWheelEvent::DefaultDeltasPerStep}, Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
        false);
    QApplication::sendEvent(pane->viewport(), &wheel);
    EXPECT_EQ(pane->zoom(), 1);
    EXPECT_EQ(pane->font().pointSizeF(), base + 1);
    QTest::keyClick(pane.get(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(pane->zoom(), 0);
    EXPECT_EQ(pane->font().pointSizeF(), base);
    ASSERT_EQ(zoomed.count(), 5);
    EXPECT_EQ(zoomed.at(4).at(0).toInt(), 0);

    // A new font from outside keeps the zoom on top of it.
    pane->setZoom(2);
    QFont bigger = pane->font();
    bigger.setPointSizeF(base + 4);
    pane->setFont(bigger);
    EXPECT_EQ(pane->zoom(), 2);
    EXPECT_EQ(pane->font().pointSizeF(), base + 6);
}

// The pixels of line `line`'s band, as painted.
QImage lineBand(ReceivePane& pane, int line)
{
    const int lineHeight = static_cast<int>(std::ceil(QFontMetricsF(pane.font()).height()));
    return pane.viewport()->grab().toImage().copy(
        0, 4 + line * lineHeight, pane.viewport()->width(), lineHeight);
}

bool anyPixel(const QImage& image, int x0, int x1, const std::function<bool(QColor)>& test)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x)
            if (test(image.pixelColor(x, y)))
                return true;
    return false;
}

// Control bytes are painted as labels of their own, whatever the fonts can
// draw, and take the width the view measures for them.
TEST_F(Pane, ControlBytesShowAsLabelsOfTheirOwn)
{
    receiveText(std::string("\x1b\r\n", 3) + std::string(1, '\0') + "\r\n\x1bX");
    EXPECT_EQ(pane->toPlainText(), QString::fromUtf16(u"\u241B\n\u2400\n\u241BX"));
    const ControlLabels labels(pane->font());
    const double escWidth = labels.width(0x1B);
    EXPECT_EQ(pane->view().stretch(2, 1, 0).x, escWidth);
    EXPECT_GT(escWidth, QFontMetricsF(pane->font()).horizontalAdvance(QLatin1Char('0')));

    const QImage esc = lineBand(*pane, 0);
    const QImage nul = lineBand(*pane, 1);
    const int labelEnd = 4 + static_cast<int>(std::ceil(escWidth));
    const auto label = [&](const QImage& band) { return band.copy(0, 0, labelEnd, band.height()); };
    EXPECT_NE(label(esc), label(nul));
    const auto is = [](QColor colour) { return [colour](QColor pixel) { return pixel == colour; }; };
    EXPECT_TRUE(anyPixel(esc, 4, labelEnd, is(ControlLabels::colourOf(0x1B))));
    EXPECT_FALSE(anyPixel(esc, 4, labelEnd, is(ControlLabels::colourOf(0x00))));
    EXPECT_TRUE(anyPixel(nul, 4, labelEnd, is(ControlLabels::colourOf(0x00))));
    EXPECT_NE(ControlLabels::colourOf(0x1B), ControlLabels::colourOf(0x00));

    // What a font would draw for the character itself, for whatever glyph
    // it has: the label is not that.
    QImage glyph(label(esc).size(), QImage::Format_ARGB32_Premultiplied);
    glyph.fill(pane->palette().color(QPalette::Base));
    {
        QPainter painter(&glyph);
        painter.setFont(pane->font());
        painter.setPen(pane->palette().color(QPalette::Text));
        painter.drawText(QPointF(4, QFontMetricsF(pane->font()).ascent()), QString(QChar(0x241B)));
    }
    EXPECT_NE(label(esc).convertToFormat(glyph.format()), glyph);

    // The character after the label starts where the measure puts it: the
    // text's own colour (black) only there, none in the label.
    const QImage line = lineBand(*pane, 2);
    const auto inked = [](QColor pixel) { return std::max({pixel.red(), pixel.green(), pixel.blue()}) < 70; };
    const int xEnd
        = labelEnd + static_cast<int>(std::ceil(QFontMetricsF(pane->font()).horizontalAdvance('X')));
    EXPECT_FALSE(anyPixel(line, 0, labelEnd, inked));
    EXPECT_TRUE(anyPixel(line, labelEnd, xEnd, inked));
    EXPECT_FALSE(anyPixel(line, xEnd + 1, line.width(), inked));
}

// A character a font maps to a glyph without ink (WenQuanYi Micro Hei
// Mono's ℃, ℉ and ǎ, reached directly or as another font's fallback) is drawn
// by an installed font that has it, within the width the measure gives it.
TEST_F(Pane, CharactersAFontLeavesBlankAreDrawnInTheirColumns)
{
    const QFont wenQuanYi(QStringLiteral("WenQuanYi Micro Hei Mono"), 12);
    ASSERT_EQ(QFontInfo(wenQuanYi).family(), wenQuanYi.family()) << "fonts-wqy-microhei (scripts/setup-deps)";
    const QString text = QString::fromUtf16(u"25\u2103 77\u2109 \u01CE");
    for (const QFont& font : {wenQuanYi, QFontDatabase::systemFont(QFontDatabase::FixedFont)}) {
        SCOPED_TRACE(QFontInfo(font).family().toStdString());
        pane->setFont(font);
        log.addMark(Mark::Clear);
        receiveText(text.toStdString());
        ASSERT_EQ(pane->toPlainText(), text);
        const QImage band = lineBand(*pane, 0);
        const auto dark = [](QColor pixel) { return qGray(pixel.rgb()) < 128; };
        for (int column = 0; column < text.size(); ++column) {
            SCOPED_TRACE(column);
            const auto x = [&](int c) {
                return 4 + static_cast<int>(pane->view().stretch(0, static_cast<std::size_t>(c), 0).x);
            };
            // A space's column stays clear: nothing spills into it.
            EXPECT_EQ(anyPixel(band, x(column), x(column + 1), dark), !text[column].isSpace());
        }
    }
}

// With ANSI on, colours paint the text after them; copying leaves the
// sequences out. Off, the sequences show as they were.
TEST_F(Pane, AnsiColoursPaintTheTextAfterThem)
{
    receiveText("\x1b[31mRED\x1b[0m plain \x1b[44m  \x1b[0m.");
    const auto reddish = [](QColor c) { return c.red() > 150 && c.green() < 90 && c.blue() < 90; };
    const auto blue = [](QColor c) { return c == QColor(0x00, 0x00, 0xEE); };
    QImage band = lineBand(*pane, 0);
    EXPECT_FALSE(anyPixel(band, 0, band.width(), reddish));
    EXPECT_TRUE(pane->toPlainText().startsWith(QString::fromUtf16(u"\u241B[31mRED")));

    capture::ViewOptions options;
    options.ansi = true;
    pane->setOptions(options);
    EXPECT_EQ(pane->toPlainText(), QStringLiteral("RED plain   ."));
    band = lineBand(*pane, 0);
    const double advance = QFontMetricsF(pane->font()).horizontalAdvance('0');
    const auto column = [&](int c) { return 4 + static_cast<int>(c * advance); };
    EXPECT_TRUE(anyPixel(band, column(0), column(3), reddish));
    EXPECT_FALSE(anyPixel(band, column(3), band.width(), reddish));
    EXPECT_TRUE(anyPixel(band, column(10), column(12), blue));
    EXPECT_FALSE(anyPixel(band, column(0), column(10), blue));
    EXPECT_FALSE(anyPixel(band, column(12) + 1, band.width(), blue));
    pane->selectAll();
    EXPECT_EQ(pane->selectedText(), QStringLiteral("RED plain   ."));
}

} // namespace
} // namespace comdebug::ui
