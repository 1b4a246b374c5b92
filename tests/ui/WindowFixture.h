#pragma once
// A fresh window per test, its messages captured instead of shown, and small
// helpers to reach its controls by the names they carry.

#include "MainWindow.h"
#include "ProcessCounts.h"
#include "ReceivePane.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace comdebug::capture {

// Places in test messages as "line:column".
inline void PrintTo(const TextPlace& place, std::ostream* out)
{
    *out << place.line << ':' << place.column;
}

} // namespace comdebug::capture

namespace comdebug::ui::testing {

inline QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Writes `contents` to `path`, making its folder first.
inline void writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(contents);
}

inline QString U(const char16_t* text)
{
    return QString::fromUtf16(text);
}

inline QStringList itemsOf(const QComboBox* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

using comdebug::testing::countEntries;

// How often the window's event loop woke up in `ms` of running with nothing
// to do. An idle loop wakes a handful of times, one that spins (a wake left
// undrained, a timer that re-arms itself) thousands; a loaded machine can
// only make the count smaller, never larger.
inline int eventLoopWakeups(int ms)
{
    int wakeups = 0;
    const QMetaObject::Connection counting = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&wakeups] { ++wakeups; });
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(counting);
    return wakeups;
}

// A second of an idle window: no thread of the port left, and an event loop
// that sleeps.
inline ::testing::AssertionResult nothingSpins()
{
    const auto readers = comdebug::testing::threadsNamed("comdebug-reader");
    const auto writers = comdebug::testing::threadsNamed("comdebug-writer");
    if (!readers.empty() || !writers.empty())
        return ::testing::AssertionFailure()
            << readers.size() << " reader and " << writers.size() << " writer threads left";
    const int wakeups = eventLoopWakeups(1000);
    if (wakeups > 100)
        return ::testing::AssertionFailure() << "the event loop woke " << wakeups << " times in a second";
    return ::testing::AssertionSuccess();
}

// `size` letters from `first` on, wrapping after z (or Z).
inline QString letters(int size, char first)
{
    QString text(size, QLatin1Char(' '));
    for (int i = 0; i < size; ++i)
        text[i] = QLatin1Char(static_cast<char>(first + i % 26));
    return text;
}

struct Message {
    QString text;
    QMessageBox::Icon icon;
};

class WindowTest : public ::testing::Test {
protected:
    // A new window over a new workspace: what the last one held goes first.
    void makeWindow(const QStringList& devices = {})
    {
        freshWorkspace();
        window = std::make_unique<MainWindow>(*workspace, devices);
        catchMessages();
    }
    void makeWindow(const StartOptions& start)
    {
        freshWorkspace();
        window = std::make_unique<MainWindow>(*workspace, start);
        catchMessages();
    }
    void freshWorkspace()
    {
        window.reset();
        workspace = std::make_unique<Workspace>();
    }
    void catchMessages()
    {
        window->setMessageHandler([this](const QString& text, QMessageBox::Icon icon) {
            messages.push_back({text, icon});
        });
    }
    void TearDown() override
    {
        window.reset();
        workspace.reset();
    }

    template <class T = QWidget> T* get(const char* name) const
    {
        T* widget = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton* button(const char* name) const { return get<QPushButton>(name); }
    QComboBox* comboBox(const char* name) const { return get<QComboBox>(name); }
    ReceivePane* pane() const { return get<ReceivePane>("receivePane"); }
    QAction* action(const char* name) const
    {
        auto* found = window->findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Sends a right click at `pos` of `target` and hands the menu that opens,
    // if any, to `inspect` before closing it. False when no menu opened.
    template <class Inspect> bool withContextMenu(QWidget* target, QPoint pos, Inspect inspect)
    {
        bool opened = false;
        QObject guard; // no inspection outlives this call
        QTimer::singleShot(0, &guard, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                opened = true;
                inspect(*menu);
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
        QApplication::sendEvent(target, &event);
        return opened;
    }

    // The pane's text with its line breaks as the receive loop writes them.
    QString paneText() const
    {
        return pane()->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    }

    bool waitForPane(const QString& expected, int ms = 20000)
    {
        return QTest::qWaitFor([&] { return paneText() == expected; }, ms);
    }
    bool waitForMessage(int ms = 20000)
    {
        return QTest::qWaitFor([&] { return !messages.empty(); }, ms);
    }

    void open() { button("portButton")->click(); }

    QComboBox* entryBox() const { return comboBox("sendEntry"); }
    // Types `text` into the send entry and presses the send button.
    void sendText(const QString& text)
    {
        entryBox()->setEditText(text);
        button("sendButton")->click();
    }

    std::unique_ptr<Workspace> workspace; // outlives the window
    std::unique_ptr<MainWindow> window;
    std::vector<Message> messages;
};

} // namespace comdebug::ui::testing
