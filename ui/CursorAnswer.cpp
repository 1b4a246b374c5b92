#include "CursorAnswer.h"

#include "ReceivePane.h"

#include <algorithm>

namespace comdebug::ui {

CursorAnswer::CursorAnswer(
    const ReceivePane& pane, std::function<void(std::vector<std::uint8_t>)> send, QObject* parent)
    : QObject(parent)
    , pane_(pane)
    , send_(std::move(send))
{
    due_.setSingleShot(true);
    connect(&due_, &QTimer::timeout, this, &CursorAnswer::answer);
}

void CursorAnswer::check()
{
    // A new view (the pane cleared or shown anew) counts from where it is.
    const std::uint64_t queries = pane_.view().cursorQueries();
    if (queries == seen_ || due_.isActive())
        return;
    const auto interval = static_cast<qint64>(kInterval.count());
    if (!sinceAnswer_.isValid() || sinceAnswer_.elapsed() >= interval)
        answer();
    else
        due_.start(static_cast<int>(interval - sinceAnswer_.elapsed()));
}

void CursorAnswer::answer()
{
    const capture::ReceiveView& view = pane_.view();
    if (view.cursorQueries() == seen_)
        return;
    seen_ = view.cursorQueries();
    sinceAnswer_.restart();
    // The query's line among the last screenful, as a terminal of the pane's
    // height would have it.
    const std::int64_t rows = pane_.wholeLinesInSight();
    const std::int64_t top = std::max<std::int64_t>(0, view.lineCount() - rows);
    const capture::ReceiveView::CursorQuery& query = view.lastCursorQuery();
    const std::int64_t row = std::clamp<std::int64_t>(query.line - top + 1, 1, rows);
    send_(reply(row, static_cast<std::int64_t>(query.column) + 1));
}

std::vector<std::uint8_t> CursorAnswer::reply(std::int64_t row, std::int64_t column)
{
    const std::string text = "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'R';
    return {text.begin(), text.end()};
}

} // namespace comdebug::ui
