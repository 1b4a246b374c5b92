/*
 * Checks how the command line is read. parseCommandLine turns an argument list and a base folder
 * into an action, the start options for the run and an error text. helpText and deviceListText
 * give the help and device-list texts. Each test runs a table of cases through the same checks, so
 * a new option usually needs a row in every table it touches. Relative device paths are made
 * absolute against the base folder passed in, which is always /home/u here.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace comdebug::ui {
namespace {

// Which action an argument list asks for, and which devices it names. After --, every argument is
// a device, even one that looks like an option. --help or --list anywhere wins and leaves no
// devices, even when devices or other options are given. An empty argument is a usage error.
TEST(CommandLine, DevicesOptionsAndErrors)
{
    using Action = CommandLine::Action;
    struct Case {
        std::vector<const char*> args;
        Action action;
        // The devices expected in the parsed start options, already made absolute and with . and
        // .. resolved, e.g. ./pts/../link under /home/u gives /home/u/link.
        std::vector<std::string> devices;
    };
    const Case cases[] = {
        {{}, Action::Run, {}},
        {{"/dev/ttyUSB0", "COM3", "com4"}, Action::Run, {"/dev/ttyUSB0", "COM3", "com4"}},
        // Relative paths become absolute: the channel opens only those.
        {{"ttyUSB0", "./pts/../link"}, Action::Run, {"/home/u/ttyUSB0", "/home/u/link"}},
        {{"--", "-odd-name"}, Action::Run, {"/home/u/-odd-name"}},
        {{"--", "--open"}, Action::Run, {"/home/u/--open"}},
        {{"/dev/ttyS0", "--help"}, Action::Help, {}},
        {{"-h"}, Action::Help, {}},
        {{"--version"}, Action::Version, {}},
        {{"-b", "9600", "--list", "/dev/ttyUSB0"}, Action::List, {}},
        {{"--list=all"}, Action::UsageError, {}},
        {{"--verbose"}, Action::UsageError, {}},
        {{""}, Action::UsageError, {}},
    };
    // An error text is present exactly when the action is a usage error. Each failure is labelled
    // with the last argument, or with (none) for the empty list.
    for (const Case& c : cases) {
        const CommandLine result = parseCommandLine(c.args, "/home/u");
        const std::string what = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(result.action, c.action) << what;
        EXPECT_EQ(result.start.devices, c.devices) << what;
        EXPECT_EQ(result.error.empty(), c.action != Action::UsageError) << what;
    }
}

// Every option that sets something for a run. Each result is compared whole against default
// StartOptions with only the listed fields changed, so an option that also touches an unlisted
// field fails here.
TEST(CommandLine, SettingsForTheRun)
{
    struct Case {
        std::vector<const char*> args;
        std::function<void(StartOptions&)> expect; // what differs from the defaults
    };
    const Case cases[] = {
        {{"--timestamps", "--show-sent", "--hex-chars", "--ansi"},
            [](StartOptions& s) {
                s.settings.give("--timestamps").view.timestamps = true;
                s.settings.give("--show-sent").view.showSent = true;
                s.settings.give("--hex-chars").view.hexChars = true;
                s.settings.give("--ansi").view.ansi = true;
            }},
        // A value as the next argument or after '=', the last one given wins.
        {{"--log", "run.log", "--log-format=TEXT"},
            [](StartOptions& s) {
                // --log alone leaves logRaw at its default; only --log-format changes it, here to
                // false for TEXT.
                s.logPath = "run.log";
                s.logRaw = false;
            }},
        {{"--log=/tmp/a.bin"}, [](StartOptions& s) { s.logPath = "/tmp/a.bin"; }},
        {{"--frame-gap", "50"}, [](StartOptions& s) { s.settings.give("--frame-gap").view.frameGapMs = 50; }},
        {{"--frame-gap=60000"},
            [](StartOptions& s) { s.settings.give("--frame-gap").view.frameGapMs = 60000; }},
        {{"--frame-gap=0"}, [](StartOptions& s) { s.settings.give("--frame-gap").view.frameGapMs = 0; }},
        {{"--memory-budget", "64"},
            [](StartOptions& s) { s.settings.give("--memory-budget").memoryBudgetMb = 64; }},
        {{"--encoding", "GB18030"},
            [](StartOptions& s) { s.settings.give("--encoding").view.encoding = text::Encoding::Gb18030; }},
        {{"--encoding=big5", "--encoding=latin1"},
            [](StartOptions& s) { s.settings.give("--encoding").view.encoding = text::Encoding::Latin1; }},
        {{"--encoding=utf-8"},
            [](StartOptions& s) { s.settings.give("--encoding").view.encoding = text::Encoding::Utf8; }},
        {{"-b", "115200"}, [](StartOptions& s) { s.baudRate = 115200; }},
        {{"-b250000"}, [](StartOptions& s) { s.baudRate = 250000; }},
        {{"--baud=1"}, [](StartOptions& s) { s.baudRate = 1; }},
        {{"--baud", "2147483647"}, [](StartOptions& s) { s.baudRate = 2147483647; }},
        {{"--data-bits", "5"}, [](StartOptions& s) { s.dataBits = 5; }},
        {{"--data-bits=8"}, [](StartOptions& s) { s.dataBits = 8; }},
        {{"--parity", "none"}, [](StartOptions& s) { s.parity = 0; }},
        {{"--parity=SPACE"}, [](StartOptions& s) { s.parity = 4; }},
        {{"--parity", "mark"}, [](StartOptions& s) { s.parity = 3; }},
        {{"--stop-bits", "1.5"}, [](StartOptions& s) { s.stopBits = 1; }},
        {{"--stop-bits=2"}, [](StartOptions& s) { s.stopBits = 2; }},
        {{"--receive", "ascii", "--send", "hex"},
            [](StartOptions& s) {
                s.receiveHex = false;
                s.sendHex = true;
            }},
        {{"--receive=hex", "--send=ASCII"},
            [](StartOptions& s) {
                s.receiveHex = true;
                s.sendHex = false;
            }},
        {{"--open", "/dev/ttyUSB0"},
            [](StartOptions& s) {
                // --open is a flag, so the argument after it is a device and not its value.
                s.devices = {"/dev/ttyUSB0"};
                s.open = true;
            }},
        {{"--eol", "CRLF", "--checksum=modbus", "--checksum-order", "high", "--keep-spaces", "--escapes"},
            [](StartOptions& s) {
                s.settings.give("--eol").send.lineEnding = text::LineEnding::CrLf;
                s.settings.give("--checksum").send.checksum = text::Checksum::Modbus;
                s.settings.give("--checksum-order").send.checksumOrder = text::ByteOrder::HighFirst;
                s.settings.give("--keep-spaces").send.keepSpaces = true;
                s.settings.give("--escapes").send.escapes = true;
            }},
        {{"--repeat", "1", "--repeat-count=0", "--entry", "-01 03"},
            [](StartOptions& s) {
                // --repeat-count accepts 0, while --repeat starts at 1. --entry takes the next
                // argument as its value even when it begins with a dash.
                s.settings.give("--repeat").send.repeatMs = 1;
                s.settings.give("--repeat-count").send.repeatCount = 0;
                s.entry = "-01 03";
            }},
        {{"--repeat=3600000", "--entry="},
            [](StartOptions& s) {
                // 3600000 is the largest repeat accepted, since 3600001 is refused below. An empty
                // value after = gives an empty entry, while --entry with no value at all is
                // refused.
                s.settings.give("--repeat").send.repeatMs = 3600000;
                s.entry = "";
            }},
        {{"--flow", "RTSCTS", "--dtr=off", "--rts", "on", "--reconnect"},
            [](StartOptions& s) {
                // --dtr and --rts take on or off, in either the = form or the next-argument form.
                s.settings.give("--flow").line.flowControl = comm::FlowControl::RtsCts;
                s.settings.give("--dtr").line.dtr = false;
                s.settings.give("--rts").line.rts = true;
                s.settings.give("--reconnect").line.reconnect = true;
            }},
        {{"--flow=xonxoff"},
            [](StartOptions& s) { s.settings.give("--flow").line.flowControl = comm::FlowControl::XonXoff; }},
        {{"--terminal", "--resizable"},
            [](StartOptions& s) {
                s.settings.give("--terminal").console.terminal = true;
                s.settings.give("--resizable").console.resizable = true;
            }},
        {{"/dev/ttyUSB0", "--open", "-b", "9600"},
            [](StartOptions& s) {
                // Devices and options may be mixed in any order, as long as no -- comes before the
                // options.
                s.devices = {"/dev/ttyUSB0"};
                s.baudRate = 9600;
                s.open = true;
            }},
    };
    for (const Case& c : cases) {
        const CommandLine result = parseCommandLine(c.args, "/home/u");
        // Labelled with the first argument and with the parser's error, so a refused case shows
        // why.
        EXPECT_EQ(result.action, CommandLine::Action::Run) << c.args.front() << ": " << result.error;
        // Starts from defaults, so each case's lambda lists only what its arguments change.
        StartOptions expected;
        c.expect(expected);
        EXPECT_TRUE(result.start == expected) << c.args.front();
    }
}

// A bad value, a missing one or one given to a flag is refused with the
// option's name in the message.
TEST(CommandLine, BadValuesNameTheOption)
{
    struct Case {
        std::vector<const char*> args;
        std::string named;
    };
    // Ranges shown here: baud 1 to 2147483647, data bits 5 to 8, frame gap 0 to 60000, repeat 1 to
    // 3600000. A leading space, a comma decimal or a value given to a plain flag is refused.
    const Case cases[] = {
        {{"--baud", "0"}, "--baud"},
        {{"-b", "-9600"}, "-b"},
        {{"-b9600.5"}, "-b"},
        {{"--baud=2147483648"}, "--baud"},
        {{"--baud", "fast"}, "--baud"},
        {{"--baud"}, "--baud"},
        {{"--baud="}, "--baud"},
        {{"--data-bits", "4"}, "--data-bits"},
        {{"--data-bits=9"}, "--data-bits"},
        {{"--parity", "no"}, "--parity"},
        {{"--stop-bits", "3"}, "--stop-bits"},
        {{"--stop-bits=1,5"}, "--stop-bits"},
        {{"--receive", "text"}, "--receive"},
        {{"--send"}, "--send"},
        {{"--frame-gap", "60001"}, "--frame-gap"},
        {{"--frame-gap", " 20"}, "--frame-gap"},
        {{"--encoding", "ebcdic"}, "--encoding"},
        {{"--eol", "crcr"}, "--eol"},
        {{"--checksum", "crc16"}, "--checksum"},
        {{"--checksum-order", "little"}, "--checksum-order"},
        {{"--repeat", "0"}, "--repeat"},
        {{"--repeat=3600001"}, "--repeat"},
        {{"--repeat-count", "-1"}, "--repeat-count"},
        {{"--memory-budget=0"}, "--memory-budget"},
        {{"--entry"}, "--entry"},
        {{"--escapes=1"}, "--escapes"},
        {{"--timestamps=yes"}, "--timestamps"},
        {{"--flow", "hardware"}, "--flow"},
        {{"--dtr", "1"}, "--dtr"},
        {{"--rts"}, "--rts"},
        {{"--reconnect=yes"}, "--reconnect"},
        {{"--terminal=on"}, "--terminal"},
        {{"--resizable=1"}, "--resizable"},
        {{"--open"}, "--open"},
        {{"--log"}, "--log"},
        {{"--log="}, "--log"},
        {{"--log", "x", "--log-format", "hex"}, "--log-format"},
        {{"--log-format", "raw"}, "--log-format"},
        {{"--bogus=1"}, "--bogus"},
        {{"-x"}, "-x"},
    };
    for (const Case& c : cases) {
        const CommandLine result = parseCommandLine(c.args, "/home/u");
        EXPECT_EQ(result.action, CommandLine::Action::UsageError) << c.named;
        // The name is matched as the user wrote it: -b9600.5 must name -b, and --bogus=1 must name
        // --bogus without its value.
        EXPECT_NE(result.error.find(c.named), std::string::npos) << result.error;
    }
}

// Each option must appear with its value placeholder, as in "-b, --baud RATE", beside the F12 key
// and the settings file's name.
TEST(CommandLine, HelpListsEveryOption)
{
    const std::string help = helpText();
    for (const char* option : {"--timestamps", "--frame-gap MS", "--show-sent", "--encoding NAME",
             "--hex-chars", "--ansi", "--memory-budget MB", "-b, --baud RATE", "--data-bits N", "--parity P",
             "--stop-bits S", "--receive MODE", "--send MODE", "--open", "--help", "--version", "--list",
             "--terminal", "--resizable", "--log FILE", "--log-format F", "F12", "comdebug.conf"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

// One line per device: path, by-id link and description joined by tabs, with - for an empty field.
// The last two fields of each device are not printed. A tab or line break inside the description
// becomes a space, keeping the line at three columns.
TEST(CommandLine, DeviceListHasThreeColumnsALine)
{
    const std::vector<comm::SerialDevice> devices = {
        {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
            "FT232R USB UART (A50285BI)", "A50285BI", "ftdi_sio"},
        {"/dev/ttyACM0", "", "", "", ""},
        {"/dev/ttyS6", "", "odd\tname\nhere", "", ""},
    };
    EXPECT_EQ(deviceListText(devices),
        "/dev/ttyUSB0\t/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\tFT232R USB UART "
        "(A50285BI)\n"
        "/dev/ttyACM0\t-\t-\n"
        "/dev/ttyS6\t-\todd name here\n");
    // No devices give an empty text, not a lone line break.
    EXPECT_EQ(deviceListText({}), "");
}

} // namespace
} // namespace comdebug::ui
