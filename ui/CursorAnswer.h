#pragma once
// Answers the device's cursor-position queries (ESC [ 6 n, read with ANSI
// on) as a terminal would, so that a shell asking for its column does not
// wait: ESC [ row ; col R, the row counted in the pane's last screenful and
// the column that of the device's text on its line where the query stood
// (not counting the stamp or indent the pane puts before it). A flood of
// queries gets an answer at most once per kInterval, the last of them.
//
// The window's thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace comdebug::ui {

class ReceivePane;

class CursorAnswer : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kInterval {100};

    // Answers through `send`, from what `pane` took in; the pane must outlive this.
    CursorAnswer(const ReceivePane& pane, std::function<void(std::vector<std::uint8_t>)> send,
        QObject* parent = nullptr);

    // Looks for queries the pane took in since; answers now or, within
    // kInterval of the last answer, when it has passed.
    void check();

    // "ESC [ row ; col R".
    static std::vector<std::uint8_t> reply(std::int64_t row, std::int64_t column);

private:
    void answer();

    const ReceivePane& pane_;
    std::function<void(std::vector<std::uint8_t>)> send_;
    std::uint64_t seen_ = 0;
    QElapsedTimer sinceAnswer_;
    QTimer due_;
};

} // namespace comdebug::ui
