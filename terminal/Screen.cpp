/*
 * Runs a libvterm terminal behind a screen of Cell lines. Written bytes pass through the Intake
 * and then go to libvterm in bounded pieces. libvterm's callbacks record properties in the
 * Screen's fields, push rows that scroll off into the scrollback (and to scrolledOff_), and pop
 * them back when libvterm asks. line() numbers the scrollback first and then the screen's rows,
 * converting libvterm cells to Cell and keeping wide pairs whole. Keys and pastes go to libvterm,
 * whose encoded bytes come out through output_; each write, resize, scrollback change or clear
 * adds one to changes_.
 */
#include "Screen.h"

#include <vterm.h>

#include <algorithm>
#include <stdexcept>

namespace comdebug::terminal {
namespace {

// A wide character's two columns stand together: a second column without its
// first, or a first cut by the line's end, is a blank. libvterm can leave
// either behind a resize or a repeat, and a line taken back from the
// scrollback may be wider than the screen.
void keepWide(Line& line)
{
    for (std::size_t column = 0; column < line.size(); ++column) {
        Cell& cell = line[column];
        // This runs left to right, so a pair's first column blanked here makes its second column
        // blank on the next step. A width-2 cell in the last column, or a width-0 cell at column
        // 0, becomes Cell {}.
        if (cell.width == 0 && (column == 0 || line[column - 1].width != 2))
            cell = Cell {};
        else if (cell.width == 2 && (column + 1 == line.size() || line[column + 1].width != 0))
            cell = Cell {};
    }
}

} // namespace

// libvterm's terminal and its callbacks, which reach back into the screen.
struct Screen::Emulator {
    Emulator(Screen& screenOwner, int rows, int columns)
        : owner(screenOwner)
        , vt(vterm_new(rows, columns))
    {
        // A null terminal from vterm_new is reported as an allocation failure, so no Emulator
        // holds a null vt.
        if (vt == nullptr)
            throw std::bad_alloc();
        vterm_set_utf8(vt, 1);
        vterm_output_set_callback(vt, &Emulator::output, this);
        screen = vterm_obtain_screen(vt);
        state = vterm_obtain_state(vt);
        // libvterm shows bold text in one of the first eight colours in that colour's bright
        // counterpart.
        vterm_state_set_bold_highbright(state, 1);
        callbacks.settermprop = &Emulator::setProperty;
        callbacks.sb_pushline = &Emulator::pushLine;
        callbacks.sb_popline = &Emulator::popLine;
        vterm_screen_set_callbacks(screen, &callbacks, this);
        // Whole scrolls are cheap this way: nothing asks for the damage.
        vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    ~Emulator() { vterm_free(vt); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    static void output(const char* bytes, std::size_t length, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        // Bytes libvterm produces, such as key encodings and answers to queries, are dropped while
        // no output is set.
        if (self->owner.output_)
            self->owner.output_({bytes, length});
    }

    static int setProperty(VTermProp property, VTermValue* value, void* user)
    {
        Screen& owner = static_cast<Emulator*>(user)->owner;
        switch (property) {
        case VTERM_PROP_ALTSCREEN:
            owner.alternate_ = value->boolean != 0;
            break;
        case VTERM_PROP_CURSORVISIBLE:
            owner.cursorVisible_ = value->boolean != 0;
            break;
        case VTERM_PROP_CURSORBLINK:
            owner.cursorBlinking_ = value->boolean != 0;
            break;
        case VTERM_PROP_CURSORSHAPE:
            // Underline and left bar keep their shape; any other libvterm shape shows as a block.
            owner.cursorShape_ = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE ? Cursor::Shape::Underline
                : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT                 ? Cursor::Shape::Bar
                                                                                   : Cursor::Shape::Block;
            break;
        case VTERM_PROP_TITLE:
            owner.title_ = value->string != nullptr ? value->string : "";
            break;
        default:
            return 0;
        }
        return 1;
    }

    static int pushLine(int columns, const VTermScreenCell* cells, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        Line& line = self->scratch;
        // scratch keeps its capacity from line to line, so resizing it to the row's width
        // reallocates only when the row is wider than before.
        line.resize(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column)
            line[static_cast<std::size_t>(column)] = self->cellOf(cells[column]);
        self->owner.scrollback_.push(line);
        if (self->owner.scrolledOff_)
            self->owner.scrolledOff_(line);
        return 1;
    }

    static int popLine(int columns, VTermScreenCell* cells, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        Line& line = self->scratch;
        // An empty scrollback answers 0, which tells libvterm there is no line to bring back.
        if (!self->owner.scrollback_.pop(line))
            return 0;
        // The line may be wider, or narrower, than the screen is now.
        line.resize(static_cast<std::size_t>(columns));
        // This runs after the resize, since cutting a line short can leave a wide character's
        // first column without its second.
        keepWide(line);
        for (int column = 0; column < columns; ++column)
            cells[column] = self->vtermCellOf(line[static_cast<std::size_t>(column)]);
        return 1;
    }

    Colour colourOf(VTermColor colour) const
    {
        Colour out;
        // Either default flag makes the colour default. Its RGB then stays 0, so two default
        // colours compare equal.
        out.isDefault = VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour);
        if (out.isDefault)
            return out;
        vterm_screen_convert_color_to_rgb(screen, &colour);
        out.red = colour.rgb.red;
        out.green = colour.rgb.green;
        out.blue = colour.rgb.blue;
        return out;
    }

    Cell cellOf(const VTermScreenCell& in) const
    {
        Cell out;
        // libvterm marks a wide character's second column with -1 as its first char.
        if (in.chars[0] == static_cast<std::uint32_t>(-1)) {
            out.width = 0; // the second column of a wide character
        } else {
            for (std::size_t i = 0; i < kMaxCellChars && in.chars[i] != 0; ++i)
                out.chars[i] = static_cast<char32_t>(in.chars[i]);
            // The width is clamped to 1 or 2, so a 0 here becomes 1, and only the -1 marker above
            // yields width 0.
            out.width = static_cast<std::uint8_t>(std::clamp<int>(in.width, 1, 2));
        }
        Style& style = out.style;
        style.foreground = colourOf(in.fg);
        style.background = colourOf(in.bg);
        style.bold = in.attrs.bold != 0;
        style.italic = in.attrs.italic != 0;
        style.blink = in.attrs.blink != 0;
        style.reverse = in.attrs.reverse != 0;
        style.strike = in.attrs.strike != 0;
        // libvterm underline values above 3 all become Curly.
        style.underline = static_cast<Underline>(std::min<unsigned>(in.attrs.underline, 3));
        return out;
    }

    VTermScreenCell vtermCellOf(const Cell& in) const
    {
        VTermScreenCell out {};
        if (in.width == 0) {
            // Width 0 goes back as libvterm's -1 marker, while out.width below still becomes 1
            // through max.
            out.chars[0] = static_cast<std::uint32_t>(-1);
        } else {
            for (std::size_t i = 0; i < kMaxCellChars; ++i)
                out.chars[i] = in.chars[i];
        }
        out.width = static_cast<char>(std::max<int>(in.width, 1));
        const auto colour = [](const Colour& c, bool background) {
            VTermColor v;
            vterm_color_rgb(&v, c.red, c.green, c.blue);
            // The RGB is set first and the type then overridden, so a default colour goes back as
            // libvterm's default rather than as black.
            if (c.isDefault)
                v.type = background ? VTERM_COLOR_DEFAULT_BG : VTERM_COLOR_DEFAULT_FG;
            return v;
        };
        out.fg = colour(in.style.foreground, false);
        out.bg = colour(in.style.background, true);
        out.attrs.bold = in.style.bold;
        out.attrs.italic = in.style.italic;
        out.attrs.blink = in.style.blink;
        out.attrs.reverse = in.style.reverse;
        out.attrs.strike = in.style.strike;
        out.attrs.underline = static_cast<unsigned>(in.style.underline) & 3U;
        return out;
    }

    Screen& owner;
    VTerm* vt;
    VTermScreen* screen = nullptr;
    VTermState* state = nullptr;
    VTermScreenCallbacks callbacks {};
    Line scratch;
};

namespace {

int atLeastOne(int n)
{
    return std::max(n, 1);
}

// libvterm cannot place a wide character on a screen of one column (it
// crashes): a screen is never narrower than one.
int wideEnough(int columns)
{
    return std::max(columns, 2);
}

VTermModifier vtermModifiers(unsigned modifiers)
{
    // Modifier bits outside libvterm's mask are dropped; the rest pass unchanged.
    return static_cast<VTermModifier>(modifiers & VTERM_ALL_MODS_MASK);
}

VTermKey vtermKey(Key key)
{
    switch (key) {
    case Key::Enter:
        return VTERM_KEY_ENTER;
    case Key::Tab:
        return VTERM_KEY_TAB;
    case Key::Backspace:
        return VTERM_KEY_BACKSPACE;
    case Key::Escape:
        return VTERM_KEY_ESCAPE;
    case Key::Up:
        return VTERM_KEY_UP;
    case Key::Down:
        return VTERM_KEY_DOWN;
    case Key::Left:
        return VTERM_KEY_LEFT;
    case Key::Right:
        return VTERM_KEY_RIGHT;
    case Key::Insert:
        return VTERM_KEY_INS;
    case Key::Delete:
        return VTERM_KEY_DEL;
    case Key::Home:
        return VTERM_KEY_HOME;
    case Key::End:
        return VTERM_KEY_END;
    case Key::PageUp:
        return VTERM_KEY_PAGEUP;
    case Key::PageDown:
        return VTERM_KEY_PAGEDOWN;
    case Key::KeypadEnter:
        return VTERM_KEY_KP_ENTER;
    case Key::F1:
    case Key::F2:
    case Key::F3:
    case Key::F4:
    case Key::F5:
    case Key::F6:
    case Key::F7:
    case Key::F8:
    case Key::F9:
    case Key::F10:
    case Key::F11:
    case Key::F12:
        // The F keys fall out of the switch. Each one's number is its distance from F1 plus one,
        // so F1 gives libvterm function key 1.
        break;
    }
    return static_cast<VTermKey>(VTERM_KEY_FUNCTION(static_cast<int>(key) - static_cast<int>(Key::F1) + 1));
}

} // namespace

Screen::Screen(int rows, int columns, std::size_t scrollbackLines)
    : scrollback_(scrollbackLines)
    , rows_(atLeastOne(rows))
    , columns_(wideEnough(columns))
{
    // The Emulator is made in the body, after scrollback_ and the other members exist, because the
    // callbacks it registers reach into them.
    emulator_ = std::make_unique<Emulator>(*this, rows_, columns_);
}

Screen::~Screen() = default;

void Screen::setOutput(std::function<void(std::string_view)> output)
{
    output_ = std::move(output);
}

void Screen::setScrolledOff(std::function<void(const Line&)> scrolledOff)
{
    scrolledOff_ = std::move(scrolledOff);
}

void Screen::write(std::span<const std::uint8_t> bytes)
{
    write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void Screen::write(std::string_view bytes)
{
    // An empty write changes nothing, not even changes_.
    if (bytes.empty())
        return;
    intake_.take(bytes, [this](std::string_view part) {
        // libvterm decodes text into an array on the stack as long as all
        // that is left of the write: it gets modest pieces, cut before ASCII
        // (or between characters, in a long run of others).
        constexpr std::size_t kPiece = 16 * 1024;
        while (part.size() > kPiece) {
            std::size_t cut = kPiece;
            // This steps back through non-ASCII bytes, but no further than half a piece, so the
            // cut lands before ASCII when there is some.
            while (cut > kPiece / 2 && static_cast<unsigned char>(part[cut]) >= 0x80)
                --cut;
            // Then it steps back past UTF-8 continuation bytes to a lead byte. In a run of 3-byte
            // characters from the piece's start, cut reaches 8192, a continuation byte, and stops
            // at 8190, a lead byte.
            while (cut > 1 && (static_cast<unsigned char>(part[cut]) & 0xC0) == 0x80)
                --cut;
            vterm_input_write(emulator_->vt, part.data(), cut);
            part.remove_prefix(cut);
        }
        vterm_input_write(emulator_->vt, part.data(), part.size());
    });
    // Damage is flushed once, after all the pieces, so the screen is settled when write returns.
    vterm_screen_flush_damage(emulator_->screen);
    ++changes_;
}

void Screen::resize(int rows, int columns)
{
    rows = atLeastOne(rows);
    columns = wideEnough(columns);
    // An unchanged size returns before libvterm is touched, and no change is counted.
    if (rows == rows_ && columns == columns_)
        return;
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(emulator_->vt, rows, columns);
    // The scroll margins go back to the whole screen, as a terminal window's
    // do: libvterm keeps them past a shorter screen's end and then writes
    // outside its rows. Setting them homes the cursor, so it is put back.
    VTermPos at;
    vterm_state_get_cursorpos(emulator_->state, &at);
    // With the cursor at libvterm's row 30 and a new 24-row screen, the row is clamped to 23 and
    // sent 1-based as 24.
    const std::string margins = "\x1b[r\x1b[" + std::to_string(std::clamp(at.row, 0, rows - 1) + 1) + ';'
        + std::to_string(std::clamp(at.col, 0, columns - 1) + 1) + 'H';
    // This is written straight to libvterm, bypassing the intake and the bytes it holds.
    vterm_input_write(emulator_->vt, margins.data(), margins.size());
    vterm_screen_flush_damage(emulator_->screen);
    ++changes_;
}

void Screen::line(std::size_t index, Line& out) const
{
    // Indices below the scrollback's size read the scrollback, and the rest count screen rows.
    // With 100 lines kept and 24 rows, index 100 is row 0 and index 124 is past the screen.
    if (index < scrollback_.size()) {
        scrollback_.line(index, out);
        keepWide(out);
        return;
    }
    const int row = static_cast<int>(index - scrollback_.size());
    out.resize(static_cast<std::size_t>(columns_));
    if (row >= rows_) {
        // Past the last row, the result is a blank line as wide as the screen.
        std::fill(out.begin(), out.end(), Cell {});
        return;
    }
    VTermScreenCell cell;
    for (int column = 0; column < columns_; ++column) {
        vterm_screen_get_cell(emulator_->screen, {row, column}, &cell);
        out[static_cast<std::size_t>(column)] = emulator_->cellOf(cell);
    }
    keepWide(out);
}

Cursor Screen::cursor() const
{
    VTermPos at;
    vterm_state_get_cursorpos(emulator_->state, &at);
    Cursor cursor;
    // The position is clamped into the screen, so the result always indexes a cell.
    cursor.row = std::clamp(at.row, 0, rows_ - 1);
    cursor.column = std::clamp(at.col, 0, columns_ - 1);
    cursor.visible = cursorVisible_;
    cursor.blinking = cursorBlinking_;
    cursor.shape = cursorShape_;
    return cursor;
}

void Screen::typeCharacter(char32_t character, unsigned modifiers)
{
    vterm_keyboard_unichar(emulator_->vt, static_cast<std::uint32_t>(character), vtermModifiers(modifiers));
}

void Screen::typeKey(Key key, unsigned modifiers)
{
    vterm_keyboard_key(emulator_->vt, vtermKey(key), vtermModifiers(modifiers));
}

void Screen::paste(std::string_view text)
{
    // libvterm's start and end calls emit bracketed-paste markers through output() when the device
    // has enabled that mode; the text itself goes to output_ without any key encoding.
    vterm_keyboard_start_paste(emulator_->vt);
    if (output_ && !text.empty())
        output_(text);
    vterm_keyboard_end_paste(emulator_->vt);
}

void Screen::setScrollbackLines(std::size_t lines)
{
    scrollback_.setCapacity(lines);
    ++changes_;
}

void Screen::clear()
{
    // The intake is reset first, so bytes held from before the clear are forgotten rather than fed
    // to the reset terminal.
    intake_.reset();
    vterm_screen_reset(emulator_->screen, 1);
    vterm_screen_flush_damage(emulator_->screen);
    scrollback_.clear();
    alternate_ = false;
    cursorVisible_ = true;
    title_.clear();
    ++changes_;
}

} // namespace comdebug::terminal
