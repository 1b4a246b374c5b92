/*
 * Turns the program's arguments into a CommandLine: either an action to take at once (help,
 * version, list, usage error) or the start options for a run. parseCommandLine walks the arguments
 * left to right. It matches each option first against the kOptions table and, for long names only,
 * against the setting descriptors, and takes a value from after '=' or from the next argument.
 * Anything else is a device, kept as named or resolved against the working directory. Checks that
 * tie options together run after the last argument, and the text functions build the help, the
 * version and the TAB-separated device list.
 */
#include "CommandLine.h"

#include "PortName.h"
#include "RepeatSender.h"
#include "TextHelpers.h"
#include "ViewOptions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <string_view>

namespace comdebug::ui {
namespace {

// The position of `text` among `names`, in any case.
template <std::size_t N>
std::optional<int> positionIn(std::string_view text, const std::array<std::string_view, N>& names)
{
    // Only `text` is lowered, so every entry in `names` must be written in lower case; "ODD" finds
    // index 1 in kParities.
    const std::string lower = text::lowerAscii(text);
    const auto found = std::find(names.begin(), names.end(), lower);
    if (found == names.end())
        return std::nullopt;
    return static_cast<int>(found - names.begin());
}

// `into` changes only when wholeNumber returns a value; a refused value leaves it as it was.
template <class T>
bool takeWhole(std::optional<T>& into, std::string_view text, std::int64_t min, std::int64_t max)
{
    const auto value = wholeNumber(text, min, max);
    if (value)
        into = static_cast<T>(*value);
    return value.has_value();
}

// Positions are the parity codes, in the same order as the list built by parities(); "space" gives
// 4.
constexpr std::array<std::string_view, 5> kParities = {"none", "odd", "even", "mark", "space"};
// Matched as text, so "1.5" gives position 1 while "1.50" is refused.
constexpr std::array<std::string_view, 3> kStopBits = {"1", "1.5", "2"};
// First entries mean true: hex sets receiveHex or sendHex to true, and raw sets logRaw to true.
constexpr std::array<std::string_view, 2> kModes = {"hex", "ascii"};
constexpr std::array<std::string_view, 2> kLogFormats = {"raw", "text"};

// One of two `names`: true for the first.
bool takeEither(
    std::optional<bool>& first, std::string_view text, const std::array<std::string_view, 2>& names)
{
    // "ASCII" gives position 1, so `first` becomes false; an unknown word leaves `first`
    // unchanged.
    const auto position = positionIn(text, names);
    if (position)
        first = *position == 0;
    return position.has_value();
}

// One row of kOptions; a row here wins over a setting descriptor with the same long name, since
// descriptors are only looked up when this table has no match.
struct Option {
    std::string_view longName; // with its dashes
    char shortName; // 0: none
    bool takesValue;
    // Takes `value` into `start`; false when it is not one the option takes.
    bool (*take)(StartOptions& start, std::string_view value);
    // Shown in parentheses after a refused value; empty for options whose take never refuses.
    const char* expected; // what a good value looks like, for the error
};

// Only --baud has a short form (-b); other long names reach start.settings through
// settingWithOption or are unknown.
const Option kOptions[] = {
    {"--baud", 'b', true,
        [](StartOptions& s, std::string_view v) { return takeWhole(s.baudRate, v, 1, comm::kMaxBaudRate); },
        "a positive whole number of bits per second"},
    {"--data-bits", 0, true,
        [](StartOptions& s, std::string_view v) { return takeWhole(s.dataBits, v, 5, 8); }, "5, 6, 7 or 8"},
    {"--parity", 0, true,
        [](StartOptions& s, std::string_view v) {
            // Any valid word sets the code; a bad one leaves parity empty, and parsing then stops
            // with a usage error.
            s.parity = positionIn(v, kParities);
            return s.parity.has_value();
        },
        "none, odd, even, mark or space"},
    {"--stop-bits", 0, true,
        [](StartOptions& s, std::string_view v) {
            s.stopBits = positionIn(v, kStopBits);
            return s.stopBits.has_value();
        },
        "1, 1.5 or 2"},
    {"--receive", 0, true,
        [](StartOptions& s, std::string_view v) { return takeEither(s.receiveHex, v, kModes); },
        "hex or ascii"},
    {"--send", 0, true, [](StartOptions& s, std::string_view v) { return takeEither(s.sendHex, v, kModes); },
        "hex or ascii"},
    {"--entry", 0, true,
        [](StartOptions& s, std::string_view v) {
            // Takes any text, the empty one too, so this option never fails and its empty
            // `expected` is never shown.
            s.entry = std::string(v);
            return true;
        },
        ""},
    {"--log", 0, true,
        [](StartOptions& s, std::string_view v) {
            // Stored before the check; an empty name is refused with a usage error.
            s.logPath = std::string(v);
            return !v.empty();
        },
        "a file name"},
    {"--log-format", 0, true,
        [](StartOptions& s, std::string_view v) { return takeEither(s.logRaw, v, kLogFormats); },
        "raw or text"},
    {"--open", 0, false,
        [](StartOptions& s, std::string_view) {
            // Takes no value: --open=yes is refused before this runs.
            s.open = true;
            return true;
        },
        ""},

};

// Exact and case-sensitive, dashes included: "--Baud" is not found here.
const Option* findLong(std::string_view name)
{
    for (const Option& option : kOptions)
        if (option.longName == name)
            return &option;
    return nullptr;
}

const Option* findShort(char name)
{
    // The zero check keeps rows without a short form out of the match.
    for (const Option& option : kOptions)
        if (option.shortName != 0 && option.shortName == name)
            return &option;
    return nullptr;
}

CommandLine usageError(std::string error)
{
    // An error result that carries default start options and the message.
    return {CommandLine::Action::UsageError, {}, std::move(error)};
}

} // namespace

CommandLine parseCommandLine(std::span<const char* const> args, const std::string& workingDirectory)
{
    CommandLine result;
    StartOptions& start = result.start;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg(args[i]);
        // A lone "-" is not an option but a device name, and after "--" nothing is an option.
        const bool isOption = !optionsEnded && arg.size() > 1 && arg.front() == '-';
        // Only the first "--" ends the options; a later one is taken as a device.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (isOption && (arg == "--help" || arg == "-h")) {
            return {CommandLine::Action::Help, {}, {}};
        } else if (isOption && arg == "--version") {
            return {CommandLine::Action::Version, {}, {}};
        } else if (isOption && arg == "--list") {
            return {CommandLine::Action::List, {}, {}};
        } else if (isOption) {
            // --name, --name=VALUE, -x, -xVALUE
            const bool isLong = arg.starts_with("--");
            // "--baud=115200" gives nameEnd 6, name "--baud" and value "115200"; a short option's
            // name is always two characters, so "-b9600" gives "-b" and "9600".
            const std::size_t nameEnd = isLong ? std::min(arg.find('='), arg.size()) : 2;
            const std::string_view name = arg.substr(0, nameEnd);
            // A short option uses only its letter; settings are looked up by long name only, and
            // only when kOptions has none.
            const Option* option = isLong ? findLong(name) : findShort(arg[1]);
            const SettingDescriptor* setting
                = isLong && option == nullptr ? settingWithOption(name) : nullptr;
            if (option == nullptr && setting == nullptr)
                return usageError("unknown option: " + std::string(isLong ? name : arg));
            const bool takesValue = option != nullptr ? option->takesValue : setting->takesValue;
            // For a setting, its key is recorded in start.settings.keys before the descriptor
            // parses the value into start.settings.values.
            const auto take = [&](std::string_view value) {
                if (option != nullptr)
                    return option->take(start, value);
                start.settings.keys.insert(setting->key);
                return setting->take(value, start.settings.values);
            };
            std::optional<std::string_view> value;
            // A value is present whenever anything follows the name: "--baud=" passes an empty
            // value to take.
            if (nameEnd < arg.size())
                value = arg.substr(isLong ? nameEnd + 1 : nameEnd);
            if (!takesValue) {
                if (value)
                    return usageError("option " + std::string(name) + " takes no value");
                // The result is not checked; an option without a value is taken as given.
                take({});
                continue;
            }
            // Without '=' the next argument is the value even if it starts with '-': "--entry -x"
            // puts "-x" in the entry, and "--baud --open" refuses "--open" as a rate.
            if (!value) {
                if (i + 1 == args.size())
                    return usageError("option " + std::string(name) + " needs a value");
                value = std::string_view(args[++i]);
            }
            // "-b abc" gives: invalid value for -b: 'abc' (a positive whole number of bits per
            // second).
            if (!take(*value))
                return usageError("invalid value for " + std::string(name) + ": '" + std::string(*value)
                    + "' (" + (option != nullptr ? option->expected : setting->expected) + ")");
        } else if (arg.empty()) {
            // An empty argument is refused rather than joined to workingDirectory.
            return usageError("empty device name");
        } else if (comm::devicePathFor(arg)) {
            start.devices.emplace_back(arg);
        } else {
            // An absolute path replaces workingDirectory, and lexically_normal folds dots:
            // "../x/tty" under "/home/u" becomes "/home/x/tty".
            start.devices.push_back(
                (std::filesystem::path(workingDirectory) / arg).lexically_normal().string());
        }
    }
    // Checked after the loop, so --open may come before or after its device.
    if (start.open && start.devices.empty())
        return usageError("option --open needs a DEVICE to open");
    // logRaw tests whether --log-format was given at all, so "--log-format text" without --log is
    // refused too.
    if (start.logRaw && !start.logPath)
        return usageError("option --log-format needs --log FILE");
    return result;
}

std::string helpText()
{
    // Plain text only: the options it lists are parsed by kOptions and the setting descriptors,
    // not from here.
    return "Usage: comdebug [OPTION...] [DEVICE...]\n"
           "A serial-port debugging terminal: pick a port and its line settings, open it,\n"
           "watch every byte that arrives (as HEX or as text) and type bytes to send.\n"
           "\n"
           "  DEVICE                 a serial device to add to the port list, e.g.\n"
           "                         /dev/ttyUSB0; the first one given is selected.\n"
           "                         COM1..COM6 stand for /dev/ttyS0../dev/ttyS5.\n"
           "\n"
           "Line and display settings (for this run; each starts at its default\n"
           "otherwise):\n"
           "  -b, --baud RATE        baud rate; one the list lacks is added to it\n"
           "      --data-bits N      data bits: 5, 6, 7 or 8\n"
           "      --parity P         parity: none, odd, even, mark or space\n"
           "      --stop-bits S      stop bits: 1, 1.5 or 2\n"
           "      --receive MODE     receive display: hex or ascii\n"
           "      --send MODE        send entry: hex or ascii\n"
           "      --open             open the first DEVICE at start\n"
           "\n"
           "Line options (for this run, over the saved settings):\n"
           "      --flow MODE        flow control: none, rtscts or xonxoff\n"
           "      --dtr on|off       DTR at open and after (default: on)\n"
           "      --rts on|off       RTS at open and after (default: on)\n"
           "      --reconnect        when the device goes, wait for it and open it\n"
           "                         again with the same settings\n"
           "\n"
           "Receive options (for this run, over the saved settings):\n"
           "      --timestamps       start each line with the time it arrived\n"
           "      --frame-gap MS     a pause of MS milliseconds starts a new line\n"
           "                         (1..60000; 0 for none)\n"
           "      --show-sent        show what is sent among what arrives\n"
           "      --encoding NAME    text read and sent as utf-8, gb18030, big5 or latin1\n"
           "      --hex-chars        show the characters beside each HEX line\n"
           "      --memory-budget MB keep up to MB megabytes of the capture in memory,\n"
           "                         the older part in the cache folder (default 512)\n"
           "      --ansi             read ANSI escape sequences in text: colours shown,\n"
           "                         other sequences hidden, cursor queries answered\n"
           "\n"
           "Send options (for this run, over the saved settings):\n"
           "      --entry TEXT       put TEXT in the send entry\n"
           "      --eol END          append a line ending to every send: none, cr, lf\n"
           "                         or crlf\n"
           "      --checksum NAME    append a checksum over each send's bytes: none,\n"
           "                         modbus, ccitt, xmodem, crc8, sum8, xor8 or crc32\n"
           "      --checksum-order O the checksum's bytes low or high first (default:\n"
           "                         the algorithm's usual order)\n"
           "      --keep-spaces      send the spaces and tabs of a text entry\n"
           "      --escapes          read \\r \\n \\t \\\\ \\0 \\xNN in a text entry as bytes\n"
           "      --repeat MS        send the entry every MS milliseconds (1..3600000);\n"
           "                         with --open it starts at once\n"
           "      --repeat-count N   stop the repeated send after N sends (0: never)\n"
           "\n"
           "Console options (for this run, over the saved settings):\n"
           "      --terminal         the receive pane is a terminal: it shows the device's\n"
           "                         screen, and keys typed there are sent at once\n"
           "      --scrollback N     lines the terminal keeps above its screen\n"
           "                         (0..10000000, default 100000)\n"
           "      --resizable        the window may be resized and maximized\n"
           "Recording (for this run):\n"
           "      --log FILE         append what arrives to FILE from the start, across\n"
           "                         hang-ups and reopenings, until switched off\n"
           "      --log-format F     raw (the received bytes, the default) or text (as\n"
           "                         the pane shows it)\n"
           "\n"
           "  -h, --help             show this help and exit\n"
           "      --version          show the version and exit\n"
           "      --list             list the serial devices found, one a line: path,\n"
           "                         stable name (/dev/serial/by-id/...) and\n"
           "                         description, TAB-separated ('-' when unknown),\n"
           "                         and exit\n"
           "\n"
           "An option's value may also follow '=' (--baud=115200). F12 shows the\n"
           "extension panel; Ctrl+R starts and stops the repeated send; Ctrl+1..Ctrl+9\n"
           "send the quick-send list's first nine items. Settings are kept in\n"
           "$XDG_CONFIG_HOME/comdebug/comdebug.conf (~/.config/comdebug/comdebug.conf\n"
           "by default).\n"
           "\n"
           "Opening a device needs read and write access to it, usually membership of\n"
           "the dialout group: sudo usermod -aG dialout $USER (then log in again).\n"
           "comdebug-sim provides a simulated device for trying the program without\n"
           "hardware.\n";
}

// One line per device, with three TAB-separated fields; an empty field prints as "-".
std::string deviceListText(const std::vector<comm::SerialDevice>& devices)
{
    // A field never breaks the line or the columns, whatever udev was told.
    const auto field = [](std::string text) {
        if (text.empty())
            return std::string("-");
        // Tabs, line feeds and carriage returns become spaces, so a tab inside a description
        // cannot start a new column.
        std::replace_if(
            text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
        return text;
    };
    std::string out;
    for (const comm::SerialDevice& device : devices)
        out.append(field(device.path))
            .append("\t")
            .append(field(device.stableName))
            .append("\t")
            .append(field(device.description))
            .append("\n");
    return out;
}

std::string versionText()
{
    // COMDEBUG_VERSION must expand to a string literal, joined with the others at compile time.
    return "comdebug " COMDEBUG_VERSION "\n";
}

} // namespace comdebug::ui
