/*
 * Describes every kept setting in one table: its settings-file key, its command-line option if it
 * has one, and functions to write, read, take from the command line, compare, carry and overlay
 * it. Most entries come from generic builders given a path of member pointers. The entries that
 * span two fields (frames with their gap, a checksum with its order, the window's width and
 * height) get their own functions so that they compare and carry as one. The table is built on
 * first use, and settingWithOption finds entries by option. GivenSettings records which keys the
 * command line set, and overlay copies just those onto the kept settings, in table order.
 */
#include "SettingTable.h"

#include "Choices.h"
#include "ReceivePane.h"
#include "RepeatSender.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace comdebug::ui {

// Only ASCII digits pass, so a sign, a space or an empty text gives nullopt before parsing.
// from_chars reports a value too large for int64, such as twenty nines, as an error, which also
// gives nullopt. "0042" with a minimum of 0 gives 42.
std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t min, std::int64_t max)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}
namespace {

// The field a path of members leads to from the kept settings.
template <auto... path> auto& at(auto& kept)
{
    // A left fold of member-pointer accesses: at<&K::view, &V::frameGapMs>(k) is a reference to
    // k.view.frameGapMs. The same path thus serves for reading and for assigning, and it is const
    // when `kept` is.
    return (kept.*....*path);
}

template <auto... path> bool fieldDiffers(const KeptSettings& a, const KeptSettings& b)
{
    return at<path...>(a) != at<path...>(b);
}

template <auto... path> void carryField(const KeptSettings& from, KeptSettings& into)
{
    at<path...>(into) = at<path...>(from);
}

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString flagText(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// As this program writes them; anything else is not guessed at.
std::optional<bool> flagOf(const QString& text)
{
    // Only the exact lowercase words count: "True", "1" or "yes" give nullopt, and the reader then
    // reports the value refused.
    if (text == QLatin1String("true") || text == QLatin1String("false"))
        return text == QLatin1String("true");
    return std::nullopt;
}

std::optional<int> numberOf(const QString& text, int min, int max)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    // A text that is not a number, or a number out of range, leaves the kept value alone in the
    // callers and makes them return false.
    if (ok && value >= min && value <= max)
        return value;
    return std::nullopt;
}

bool noValue(std::string_view, KeptSettings&)
{
    // Refuses any command-line value; the builders replace it for settings that have an option.
    return false;
}

// A setting that is one field: it differs, is carried over and given as the
// field is. Its file text and command-line value are for the kinds below.
template <auto... path>
SettingDescriptor field(const char* key, std::string_view option, bool takesValue, const char* expected)
{
    return {key, option, takesValue, expected, nullptr, nullptr, noValue, fieldDiffers<path...>,
        carryField<path...>, carryField<path...>};
}

// On or off; an option switches it on.
template <auto... path> SettingDescriptor flag(const char* key, std::string_view option = {})
{
    SettingDescriptor setting = field<path...>(key, option, false, "");
    setting.write = [](const KeptSettings& k) { return flagText(at<path...>(k)); };
    setting.read = [](const QString& text, KeptSettings& k) {
        const std::optional<bool> on = flagOf(text);
        if (on)
            at<path...>(k) = *on;
        return on.has_value();
    };
    // The value is ignored: giving a flag's option can only switch it on. onOff below replaces
    // this for settings whose option says which.
    setting.take = [](std::string_view, KeptSettings& k) {
        at<path...>(k) = true;
        return true;
    };
    return setting;
}

// On the command line as on|off.
template <auto... path> SettingDescriptor onOff(const char* key, std::string_view option)
{
    SettingDescriptor setting = flag<path...>(key, option);
    setting.takesValue = true;
    setting.expected = "on or off";
    setting.take = [](std::string_view value, KeptSettings& k) {
        // Any other word is refused and the field keeps its value.
        if (sameName(value, "on") || sameName(value, "off")) {
            at<path...>(k) = sameName(value, "on");
            return true;
        }
        return false;
    };
    return setting;
}

// A whole number in [min, max], in the file and on the command line.
template <int min, int max, auto... path>
SettingDescriptor number(const char* key, std::string_view option = {}, const char* expected = "")
{
    SettingDescriptor setting = field<path...>(key, option, true, expected);
    setting.write = [](const KeptSettings& k) { return QString::number(at<path...>(k)); };
    setting.read = [](const QString& text, KeptSettings& k) {
        const std::optional<int> value = numberOf(text, min, max);
        if (value)
            at<path...>(k) = *value;
        return value.has_value();
    };
    // The command line is checked by wholeNumber, which refuses a sign or stray characters that
    // the file reader's toInt might parse. Because the bounds are ints, the cast below loses
    // nothing.
    setting.take = [](std::string_view text, KeptSettings& k) {
        const std::optional<std::int64_t> value = wholeNumber(text, min, max);
        if (value)
            at<path...>(k) = static_cast<int>(*value);
        return value.has_value();
    };
    return setting;
}

// One of an enum's choices, by its name.
template <auto... path>
SettingDescriptor choice(const char* key, std::string_view option = {}, const char* expected = "")
{
    using T = std::remove_cvref_t<decltype(at<path...>(std::declval<KeptSettings&>()))>;
    SettingDescriptor setting = field<path...>(key, option, true, expected);
    setting.write = [](const KeptSettings& k) { return qs(choiceName(at<path...>(k))); };
    setting.read = [](const QString& text, KeptSettings& k) {
        // T is the field's own enum with const and reference stripped, so choiceNamed parses the
        // right enum's names.
        const std::optional<T> value = choiceNamed<T>(text.toStdString());
        if (value)
            at<path...>(k) = *value;
        return value.has_value();
    };
    setting.take = [](std::string_view text, KeptSettings& k) {
        const std::optional<T> value = choiceNamed<T>(text);
        if (value)
            at<path...>(k) = *value;
        return value.has_value();
    };
    return setting;
}

// The frames and their gap are one setting: switching frames on or off and
// the gap they get.
bool framesDiffer(const KeptSettings& a, const KeptSettings& b)
{
    // A gap of 0 means frames off, and lastFrameGapMs keeps the gap that switching them on
    // restores. The frames entry and the gap entry therefore compare and carry the same pair.
    return a.view.frameGapMs != b.view.frameGapMs || a.lastFrameGapMs != b.lastFrameGapMs;
}

void carryFrames(const KeptSettings& from, KeptSettings& into)
{
    into.view.frameGapMs = from.view.frameGapMs;
    into.lastFrameGapMs = from.lastFrameGapMs;
}

// The order belongs to its checksum.
bool checksumDiffers(const KeptSettings& a, const KeptSettings& b)
{
    return a.send.checksum != b.send.checksum || a.send.checksumOrder != b.send.checksumOrder;
}

void carryChecksum(const KeptSettings& from, KeptSettings& into)
{
    into.send.checksum = from.send.checksum;
    into.send.checksumOrder = from.send.checksumOrder;
}

// The size is one setting: a resize changes both sides at once.
bool sizeDiffers(const KeptSettings& a, const KeptSettings& b)
{
    return a.console.width != b.console.width || a.console.height != b.console.height;
}

void carrySize(const KeptSettings& from, KeptSettings& into)
{
    into.console.width = from.console.width;
    into.console.height = from.console.height;
}

// Beyond any screen: a larger number is not a size this program wrote.
constexpr int kMaxWindowSide = 32767;

std::vector<SettingDescriptor> makeTable()
{
    using K = KeptSettings;
    using V = capture::ViewOptions;
    using S = SendSettings;
    using L = LineSettings;
    using C = ConsoleSettings;
    using session::RepeatSender;

    SettingDescriptor frames = field<&K::view, &V::frameGapMs>("receive/frames", {}, false, "");
    frames.write = [](const K& k) { return flagText(k.view.frameGapMs > 0); };
    frames.read = [](const QString& text, K& k) {
        const std::optional<bool> on = flagOf(text);
        if (on)
            k.view.frameGapMs = *on ? k.lastFrameGapMs : 0;
        return on.has_value();
    };
    frames.differs = framesDiffer;
    frames.carry = frames.overlay = carryFrames;

    SettingDescriptor frameGap = number<0, capture::kMaxFrameGapMs, &K::view, &V::frameGapMs>(
        "receive/frameGapMs", "--frame-gap", "milliseconds from 0 (no frames) to 60000");
    // The remembered gap is written, not the current one, so a gap survives in the file while
    // frames are off. Reading accepts 1 and up for that reason.
    frameGap.write = [](const K& k) { return QString::number(k.lastFrameGapMs); };
    frameGap.read = [](const QString& text, K& k) {
        const std::optional<int> gap = numberOf(text, 1, capture::kMaxFrameGapMs);
        if (gap) {
            k.lastFrameGapMs = *gap;
            if (k.view.frameGapMs > 0)
                k.view.frameGapMs = *gap;
        }
        return gap.has_value();
    };
    frameGap.differs = framesDiffer;
    frameGap.carry = carryFrames;
    // --frame-gap 0 switches frames off and keeps the remembered gap, while --frame-gap 20 sets
    // both the gap and the remembered gap to 20.
    frameGap.overlay = [](const K& given, K& into) {
        into.view.frameGapMs = given.view.frameGapMs;
        if (given.view.frameGapMs > 0)
            into.lastFrameGapMs = given.view.frameGapMs;
    };

    SettingDescriptor checksum = choice<&K::send, &S::checksum>(
        "send/checksum", "--checksum", "none, modbus, ccitt, xmodem, crc8, sum8, xor8 or crc32");
    // A checksum read or given brings its usual order; the order's own key
    // or option, later in the table, says otherwise.
    checksum.read = [](const QString& text, K& k) {
        const std::optional<text::Checksum> value = choiceNamed<text::Checksum>(text.toStdString());
        if (value) {
            k.send.checksum = *value;
            k.send.checksumOrder = text::usualOrder(*value);
        }
        return value.has_value();
    };
    checksum.differs = checksumDiffers;
    checksum.carry = carryChecksum;
    // Overlay runs in table order, so when --checksum-order is given too, its overlay, which comes
    // next, replaces this usual order. For example, --checksum crc32 alone gives crc32 with
    // usualOrder(crc32).
    checksum.overlay = [](const K& given, K& into) {
        into.send.checksum = given.send.checksum;
        into.send.checksumOrder = text::usualOrder(given.send.checksum);
    };
    SettingDescriptor checksumOrder
        = choice<&K::send, &S::checksumOrder>("send/checksumOrder", "--checksum-order", "low or high");
    checksumOrder.differs = checksumDiffers;
    checksumOrder.carry = carryChecksum;
    // Unlike its carry, the order's overlay copies only the order, so it cannot undo a checksum
    // given with it.
    checksumOrder.overlay = carryField<&K::send, &S::checksumOrder>;

    // The console's Enter sends a line ending, never none.
    SettingDescriptor enter = choice<&K::console, &C::enter>("console/enter");
    enter.read = [](const QString& text, K& k) {
        const std::optional<text::LineEnding> ending = choiceNamed<text::LineEnding>(text.toStdString());
        // "none" parses but is refused: the kept Enter is unchanged and the read returns false.
        if (ending && *ending != text::LineEnding::None)
            k.console.enter = *ending;
        return ending && *ending != text::LineEnding::None;
    };

    SettingDescriptor width = number<0, kMaxWindowSide, &K::console, &C::width>("window/width");
    SettingDescriptor height = number<0, kMaxWindowSide, &K::console, &C::height>("window/height");
    for (SettingDescriptor* side : {&width, &height}) {
        // A file or option changing one side compares and carries both, so a resize is never half
        // taken.
        side->differs = sizeDiffers;
        side->carry = side->overlay = carrySize;
    }

    // The path ends at the whole record struct, so this entry and format both compare and carry
    // folder and format together. Any text, empty included, is accepted as the folder.
    SettingDescriptor folder = field<&K::record>("record/folder", {}, true, "");
    folder.write = [](const K& k) { return k.record.folder; };
    folder.read = [](const QString& text, K& k) {
        k.record.folder = text;
        return true;
    };
    SettingDescriptor format = field<&K::record>("record/format", {}, true, "");
    format.write
        = [](const K& k) { return k.record.logRaw ? QStringLiteral("raw") : QStringLiteral("text"); };
    format.read = [](const QString& text, K& k) {
        // Only "raw" or "text" is taken; anything else leaves logRaw and returns false.
        if (text != QLatin1String("raw") && text != QLatin1String("text"))
            return false;
        k.record.logRaw = text == QLatin1String("raw");
        return true;
    };

    // The order is part of the meaning: frames comes before frameGap and checksum before
    // checksumOrder, so the later entry's read and overlay settle what the earlier one's side
    // effects set.
    return {
        flag<&K::panelShown>("extension/panelShown"),
        flag<&K::view, &V::timestamps>("receive/timestamps", "--timestamps"),
        frames,
        frameGap,
        flag<&K::view, &V::showSent>("receive/showSent", "--show-sent"),
        choice<&K::view, &V::encoding>("receive/encoding", "--encoding", "utf-8, gb18030, big5 or latin1"),
        flag<&K::view, &V::hexChars>("receive/hexChars", "--hex-chars"),
        flag<&K::view, &V::ansi>("receive/ansi", "--ansi"),
        number<ReceivePane::kMinZoom, ReceivePane::kMaxZoom, &K::zoom>("receive/zoom"),
        number<1, kMaxMemoryBudgetMb, &K::memoryBudgetMb>(
            "receive/memoryBudgetMB", "--memory-budget", "megabytes from 1 to 1048576"),
        choice<&K::send, &S::lineEnding>("send/lineEnding", "--eol", "none, cr, lf or crlf"),
        checksum,
        checksumOrder,
        flag<&K::send, &S::keepSpaces>("send/keepSpaces", "--keep-spaces"),
        flag<&K::send, &S::escapes>("send/escapes", "--escapes"),
        number<RepeatSender::kMinIntervalMs, RepeatSender::kMaxIntervalMs, &K::send, &S::repeatMs>(
            "send/repeatMs", "--repeat", "milliseconds from 1 to 3600000"),
        number<0, RepeatSender::kMaxCount, &K::send, &S::repeatCount>(
            "send/repeatCount", "--repeat-count", "a number of sends, 0 for until stopped"),
        choice<&K::line, &L::flowControl>("line/flowControl", "--flow", "none, rtscts or xonxoff"),
        onOff<&K::line, &L::dtr>("line/dtr", "--dtr"),
        onOff<&K::line, &L::rts>("line/rts", "--rts"),
        flag<&K::line, &L::reconnect>("line/reconnect", "--reconnect"),
        flag<&K::console, &C::terminal>("console/terminal", "--terminal"),
        enter,
        choice<&K::console, &C::backspace>("console/backspace"),
        number<0, kMaxScrollbackLines, &K::console, &C::scrollbackLines>(
            "console/scrollbackLines", "--scrollback", "lines from 0 to 10000000"),
        flag<&K::console, &C::resizable>("window/resizable", "--resizable"),
        width,
        height,
        folder,
        format,
    };
}

} // namespace

std::span<const SettingDescriptor> keptSettingTable()
{
    // A function-local static is built once, with initialization the language makes thread-safe,
    // and the returned span stays valid for the rest of the program.
    static const std::vector<SettingDescriptor> table = makeTable();
    return table;
}

const SettingDescriptor* settingWithOption(std::string_view option)
{
    // The first entry whose option matches wins. Entries without an option are skipped, so an
    // empty query finds nothing.
    for (const SettingDescriptor& setting : keptSettingTable())
        if (!setting.option.empty() && setting.option == option)
            return &setting;
    return nullptr;
}

KeptSettings& GivenSettings::give(std::string_view option)
{
    const SettingDescriptor* setting = settingWithOption(option);
    // An option no entry has is a caller's error and throws, rather than being recorded under no
    // key.
    if (setting == nullptr)
        throw std::invalid_argument("no kept setting has the option " + std::string(option));
    keys.insert(setting->key);
    // The whole values struct is returned; the caller sets the field that belongs to the option.
    return values;
}

bool GivenSettings::has(std::string_view option) const
{
    const SettingDescriptor* setting = settingWithOption(option);
    // Unknown options give false here instead of throwing as give does.
    return setting != nullptr && keys.contains(setting->key);
}

void overlay(const GivenSettings& given, KeptSettings& kept)
{
    // Entries run in table order, and all of them read from the same given values, so a checksum
    // overlay is followed by its order's.
    for (const SettingDescriptor& setting : keptSettingTable())
        if (given.keys.contains(setting.key))
            setting.overlay(given.values, kept);
}

} // namespace comdebug::ui
