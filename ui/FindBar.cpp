/*
 * Turns the query into bytes (parse), then runs a ByteSearch over the receive log from the pane's
 * first byte, with the byte range now in sight (restart). The search thread reports through the
 * wake event, and takeResults applies each report on the window's thread: it lights the matches in
 * sight, selects the current match and updates the status. Each restart records the search's
 * generation, and reports from any other generation are dropped. Steps run one at a time, and
 * steps asked for meanwhile are queued. While a terminal shows, the byte search is stopped and
 * screenFind_ does the work instead.
 */
#include "FindBar.h"
#include "Wording.h"

#include "TextHelpers.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

namespace comdebug::ui {
namespace {

// The most bytes whose matches are lit at once.
constexpr std::uint64_t kSightBytes = std::uint64_t {4} << 20;

// Views the QString's own UTF-16 storage without copying it, so the view is only usable while
// `text` lives unchanged.
std::u16string_view unitsOf(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// Where a byte's text starts, or ends: a HEX value's ends before its space.
capture::TextPlace placeOf(const capture::ReceiveView::TextSpan& text, bool end)
{
    // A three-unit span is a HEX value with its trailing space. A value starting at column 6
    // begins at {line, 6} and ends at {line, 8}, not 9.
    const std::size_t units = text.units == 3 ? 2 : text.units;
    return {text.start.line, text.start.column + (end ? units : 0)};
}

} // namespace

// The search's callback runs on the search thread. posted_ makes only the first report since the
// last drain signal the wake event.
FindBar::FindBar(ReceivePane& pane, capture::ReceiveLog& log)
    : QFrame(pane.parentWidget())
    , pane_(pane)
    , query_(new QLineEdit(this))
    , status_(new QLabel(this))
    , previous_(new QToolButton(this))
    , next_(new QToolButton(this))
    , close_(new QToolButton(this))
    , case_(new QToolButton(this))
    , search_(log, [this] {
        // Many results between two looks of the window make one.
        if (!posted_.exchange(true))
            wake_->signal();
    })
{
    // posted_ is cleared after the drain and before the results are read. A report landing while
    // takeResults runs then signals again instead of being swallowed by the drain.
    wake_.onReadable(wake_->descriptor(), this, [this] {
        wake_->drain();
        posted_ = false;
        takeResults();
    });
    setObjectName(QStringLiteral("findBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    query_->setObjectName(QStringLiteral("findQuery"));
    query_->setPlaceholderText(Words::tr("查找"));
    query_->setClearButtonEnabled(true);
    status_->setObjectName(QStringLiteral("findStatus"));
    previous_->setObjectName(QStringLiteral("findPrevious"));
    previous_->setText(Words::tr("上一个"));
    previous_->setToolTip(QStringLiteral("Shift+F3"));
    next_->setObjectName(QStringLiteral("findNext"));
    next_->setText(Words::tr("下一个"));
    next_->setToolTip(QStringLiteral("F3"));
    case_->setObjectName(QStringLiteral("findCase"));
    case_->setText(QStringLiteral("Aa"));
    case_->setToolTip(Words::tr("区分大小写"));
    case_->setCheckable(true);
    // Checked by default: text matches in its own case, so foldCase_ starts false.
    case_->setChecked(true);
    close_->setObjectName(QStringLiteral("findClose"));
    close_->setText(Words::tr("×"));
    close_->setToolTip(QStringLiteral("Esc"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(3);
    row->addWidget(query_, 1);
    row->addWidget(status_);
    row->addWidget(case_);
    row->addWidget(previous_);
    row->addWidget(next_);
    row->addWidget(close_);
    // Both the text and the case button change which bytes are sought, so each reparses and starts
    // over.
    connect(query_, &QLineEdit::textChanged, this, [this] {
        parse();
        restart();
    });
    connect(case_, &QToolButton::toggled, this, [this] {
        parse();
        restart();
    });
    connect(query_, &QLineEdit::returnPressed, this, &FindBar::findNext);
    connect(previous_, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(next_, &QToolButton::clicked, this, &FindBar::findNext);
    connect(close_, &QToolButton::clicked, this, &FindBar::dismiss);
    connect(&pane_, &ReceivePane::sightChanged, this, &FindBar::followPane);
    find_ = new QAction(Words::tr("查找…"), this);
    find_->setObjectName(QStringLiteral("findAction"));
    find_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    connect(find_, &QAction::triggered, this, &FindBar::open);
    findNext_ = new QAction(this);
    findNext_->setShortcut(QKeySequence(Qt::Key_F3));
    // With the bar hidden, F3 opens it instead of stepping.
    connect(findNext_, &QAction::triggered, this, [this] { isHidden() ? open() : findNext(); });
    findPrevious_ = new QAction(this);
    findPrevious_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
    connect(findPrevious_, &QAction::triggered, this, [this] { isHidden() ? open() : findPrevious(); });
    closeAction_ = new QAction(this);
    closeAction_->setShortcut(QKeySequence(Qt::Key_Escape));
    // Enabled only while the bar shows, so the window-wide Escape is not taken while the bar is
    // hidden.
    closeAction_->setEnabled(false);
    connect(closeAction_, &QAction::triggered, this, &FindBar::dismiss);
    // Window-wide, so the keys work from anywhere in the window, even with the bar hidden.
    for (QAction* action : keyActions())
        action->setShortcutContext(Qt::WindowShortcut);
    // The query's filter catches Escape and Shift+Enter; the pane's filter keeps the bar on the
    // pane's edge as the pane moves or resizes.
    query_->installEventFilter(this);
    pane_.installEventFilter(this);
    hide();
}

FindBar::~FindBar() = default;

void FindBar::open()
{
    // Already open: only the focus and selection are renewed, and the running search is kept.
    if (isVisible()) {
        query_->setFocus();
        query_->selectAll();
        return;
    }
    // Placed before showing, so the bar appears over the pane's current lower edge.
    place();
    show();
    raise();
    closeAction_->setEnabled(true);
    query_->setFocus();
    query_->selectAll();
    parse();
    restart();
}

void FindBar::dismiss()
{
    hide();
    closeAction_->setEnabled(false);
    search_.stop();
    // takeResults acts only on results of the generation recorded here.
    searchGeneration_ = search_.results().generation;
    lit_.clear();
    current_.reset();
    pane_.setHighlights({});
    // The keyboard goes back to whatever shows in the pane's place.
    if (onScreen())
        screenFind_.focus();
    else
        pane_.setFocus();
}

void FindBar::findNext()
{
    step(true);
}

void FindBar::findPrevious()
{
    step(false);
}

void FindBar::step(bool forward)
{
    // As many as a held key repeats in a slow search's time; more are dropped.
    constexpr std::size_t kMaxQueued = 64;
    if (onScreen()) {
        findOnScreen(forward, true);
        return;
    }
    if (pattern_.empty())
        return;
    // One step is in flight at a time; the extra ones wait, up to 64, and any beyond that are
    // lost.
    if (stepping_) {
        if (queued_.size() < kMaxQueued)
            queued_.push_back(forward);
        return;
    }
    stepping_ = true;
    // Forward starts one past the current match so it is not found again; back starts at the match
    // itself. With current at 100, forward searches from 101 and back from 100. With no current
    // match, the step starts from the edge of the sight.
    if (forward)
        search_.step(current_ ? *current_ + 1 : sight_.first, true);
    else
        search_.step(current_ ? *current_ : sight_.second, false);
}

void FindBar::findOnScreen(bool forward, bool again)
{
    screenFound_.reset();
    if (!query_->text().isEmpty())
        screenFound_ = screenFind_.find(query_->text(), forward, foldCase_, again);
    showStatus();
}

void FindBar::parse()
{
    // A terminal shows text, whatever the receive mode.
    parsedHex_ = !onScreen() && hexMode_();
    // The mode and encoding parsed under are kept, so followPane can tell when the query has come
    // to mean other bytes.
    parsedEncoding_ = pane_.options().encoding;
    // Case is a matter of text only.
    case_->setVisible(!parsedHex_);
    foldCase_ = !parsedHex_ && !case_->isChecked();
    pattern_.clear();
    refusal_.clear();
    const QString query = query_->text();
    if (query.isEmpty())
        return;
    if (parsedHex_) {
        // As a HEX send is typed: pairs of digits, blanks between optional.
        const std::u16string digits = text::withoutBlanks(unitsOf(query));
        // For example, "41 4 2" loses its blanks to become "4142", giving 0x41 0x42; "414" is
        // refused for its odd digit count.
        if (!text::isHexDigits(digits) || digits.size() % 2 != 0) {
            refusal_ = Words::tr("非 HEX 格式");
            return;
        }
        for (std::size_t i = 0; i < digits.size(); i += 2)
            pattern_.push_back(
                static_cast<std::uint8_t>(QStringView(digits.data() + i, 2).toString().toUInt(nullptr, 16)));
        return;
    }
    // Characters the chosen encoding cannot hold refuse the query and leave pattern_ empty.
    text::EncodedText encoded = text::encodeText(unitsOf(query), parsedEncoding_);
    if (encoded.unrepresentable)
        refusal_ = Words::tr("所选编码无法表示");
    else
        pattern_ = std::move(encoded.bytes);
}

void FindBar::restart()
{
    // Recorded so that followPane notices a clear or a fresh showing of the view.
    viewGeneration_ = pane_.view().generation();
    lit_.clear();
    current_.reset();
    pane_.setHighlights({});
    if (onScreen()) {
        search_.stop();
        findOnScreen(true, false);
        return;
    }
    sight_ = sight();
    // The pane's first received byte: what a clear left behind is not found.
    const std::uint64_t begin = pane_.view().offsetAt({});
    search_.start(pattern_, begin, sight_.first, sight_.second, foldCase_);
    // Taken after start, so reports from any earlier search are ignored.
    searchGeneration_ = search_.results().generation;
    // Zeroed so that the first step's report, whose step count exceeds zero, is taken.
    steps_ = 0;
    results_ = {};
    queued_.clear();
    stepping_ = false;
    screenFound_.reset();
    // An empty pattern starts no step; the status shows the refusal, or nothing.
    if (pattern_.empty()) {
        showStatus();
        return;
    }
    // From the selection when it is in sight (the last match, or what the
    // user picked), else from the top of what is in sight.
    std::uint64_t from = sight_.first;
    const capture::TextPlace start = std::min(pane_.selectionAnchor(), pane_.selectionPosition());
    const std::int64_t first = pane_.firstLineInSight();
    // The selection counts only if its start lies in lines [first, first + linesInSight).
    if (pane_.hasSelection() && start.line >= first && start.line < first + pane_.linesInSight())
        from = pane_.shownView().offsetAt(start);
    // Marked before the first step, so F3 pressed before it lands is queued.
    stepping_ = true;
    search_.step(from, true);
    showStatus();
}

std::pair<std::uint64_t, std::uint64_t> FindBar::sight() const
{
    const capture::ReceiveView& view = pane_.shownView();
    const auto [from, to] = pane_.textInSight();
    const std::uint64_t begin = view.offsetAt(from);
    const std::uint64_t end = view.offsetAt(to);
    // Lines too long to show whole: what lies between their parts in sight
    // is no business of the highlights.
    return {begin, std::min(end, begin + kSightBytes)};
}

void FindBar::followPane()
{
    if (isHidden())
        return;
    // Any of these changes makes the old pattern and offsets meaningless, so everything starts
    // over.
    if (pane_.view().generation() != viewGeneration_ || hexMode_() != parsedHex_
        || pane_.options().encoding != parsedEncoding_) {
        // Cleared, shown anew, or the query now means other bytes.
        parse();
        restart();
        return;
    }
    if (pattern_.empty())
        return;
    // Same query and view: only the sight is passed on, and only when it moved.
    search_.grow();
    const auto now = sight();
    if (now != sight_) {
        sight_ = now;
        search_.setSight(sight_.first, sight_.second);
    }
}

void FindBar::takeResults()
{
    const capture::ByteSearch::Results results = search_.results();
    // Stale reports, or any report arriving after the query went empty, change nothing.
    if (results.generation != searchGeneration_ || pattern_.empty())
        return;
    results_ = results;
    const capture::ReceiveView& view = pane_.shownView();
    // Highlights are rebuilt only when the sight's search is complete and found a different set.
    if (results.sightDone && results.inSight != lit_) {
        lit_ = results.inSight;
        // The last byte of each match marks its end: a 3-byte match at 100 ends at 102.
        std::vector<std::uint64_t> lasts(lit_.size());
        std::transform(lit_.begin(), lit_.end(), lasts.begin(),
            [this](std::uint64_t offset) { return offset + pattern_.size() - 1; });
        std::vector<capture::ReceiveView::TextSpan> starts;
        std::vector<capture::ReceiveView::TextSpan> ends;
        view.positionsOf(lit_, starts);
        view.positionsOf(lasts, ends);
        std::vector<ReceivePane::Range> ranges;
        ranges.reserve(lit_.size());
        for (std::size_t i = 0; i < lit_.size(); ++i)
            ranges.emplace_back(placeOf(starts[i], false), placeOf(ends[i], true));
        pane_.setHighlights(std::move(ranges));
    }
    // A higher step count means a newer step has landed, so its match becomes current and is
    // selected.
    if (results.steps > steps_) {
        steps_ = results.steps;
        current_ = results.current;
        if (current_) {
            const auto start = view.positionOf(*current_);
            const auto end = view.positionOf(*current_ + pattern_.size() - 1);
            pane_.selectAndShow(placeOf(start, false), placeOf(end, true), height());
        }
        // Cleared before the queued step is sent, since step() would queue it again if still
        // marked, and the queued step goes on from the new match.
        stepping_ = false;
        if (!queued_.empty()) {
            const bool forward = queued_.front();
            queued_.pop_front();
            step(forward);
        }
    }
    showStatus();
}

QString FindBar::status() const
{
    return status_->text();
}

void FindBar::showStatus()
{
    QString text;
    // Only a terminal search that ran and failed says so; no search yet shows nothing.
    if (onScreen())
        text = screenFound_ == false ? Words::tr("无匹配") : QString();
    else if (!refusal_.isEmpty())
        text = refusal_;
    else if (pattern_.empty())
        text.clear();
    else if (!results_.counted)
        text = Words::tr("正在查找…");
    else if (results_.count == 0)
        text = Words::tr("无匹配");
    else if (current_ && results_.currentIndex)
        text = QStringLiteral("%1/%2").arg(*results_.currentIndex + 1).arg(results_.count);
    else
        text = Words::tr("%1 个匹配").arg(results_.count);
    // Emitted only on a real change, so waiting tests see each status once.
    if (text != status_->text()) {
        status_->setText(text);
        emit statusChanged(text);
    }
}

void FindBar::place()
{
    const QRect pane = pane_.geometry();
    const int height = sizeHint().height();
    // Pinned to the pane's bottom: a pane at y 100 and 300 high with a 30-high bar puts the bar at
    // y 370.
    setGeometry(pane.x(), pane.y() + pane.height() - height, pane.width(), height);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    // Moves and resizes are only followed, never consumed.
    if (watched == &pane_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        place();
    if (watched == query_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            dismiss();
            return true;
        }
        // Shift+Enter steps back; plain Enter goes on to returnPressed and steps forward.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && key->modifiers().testFlag(Qt::ShiftModifier)) {
            findPrevious();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace comdebug::ui
