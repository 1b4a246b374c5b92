/*
 * Turns the arguments after the program name into an Options value, or into the first UsageError
 * found, and holds the help text printed for --help. Options are read left to right. A value comes
 * either after '=' or as the next argument. A repeated option keeps its last value. Checks that
 * involve more than one option run only after every argument is read, so their order on the line
 * does not matter.
 */
#include "Options.h"

#include <charconv>
#include <limits>
#include <string_view>

namespace comdebug::sim {

const char* const kHelpText = R"(Usage: comdebug-sim [OPTION]...
A simulated serial device on a pseudo-terminal. The device path is printed
alone on the first line of output; open it with the terminal program.

  --echo              send back every byte received
  --dump              print every byte received as hex, one line per read
  --lines TEXT        send TEXT followed by CR LF periodically; a line is
                      dropped when nobody reads and the device buffer is full
  --interval MS       period of --lines in milliseconds (default 1000)
  --flood BYTES       when the port is opened, send BYTES bytes of a fixed
                      pattern (byte i is i % 251) as fast as they are read,
                      then print "flood: N bytes in S s, R MB/s"; re-opening
                      the port during a flood does not restart it, re-opening
                      after it finished starts a new one
  --flood-text ENC    flood lines of text (ASCII and Chinese, ending in CR LF)
                      in ENC (utf-8 or gb18030) instead of the byte pattern
  --flood-ansi        flood lines of a colourised listing (an ANSI colour
                      change every 8 characters) instead of the byte pattern
  --flood-now         start the flood at once instead of at the open
  --exit-after-flood  exit once the reader has taken every byte of the flood
  --link PATH         make PATH a symbolic link to the device while running
  --help              show this help and exit
  --version           show the version and exit

Stops on SIGINT or SIGTERM with exit status 0. Usage errors exit with 2.
)";

namespace {

// Accepts only plain decimal digits that make up the whole text. from_chars takes no sign or
// spaces for an unsigned type, so "1500" gives 1500, while "15ms", "0", "-3" and any value above
// max give nullopt; an overflow of uint64 also fails through ec.
std::optional<std::uint64_t> parsePositive(std::string_view text, std::uint64_t max)
{
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc {} || ptr != end || value == 0 || value > max)
        return std::nullopt;
    return value;
}

} // namespace

std::variant<Options, UsageError> parseOptions(std::span<const char* const> args)
{
    Options opts;
    bool intervalGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::optional<std::string_view> inlineValue;
        // Only "--name=value" is split, at the first '=', so "--lines=a=b" sets lines to "a=b"; an
        // argument without "--" is compared whole.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        // The inline value comes first. Otherwise the next argument is taken by advancing i, so
        // the loop skips it, even if it starts with "--": "--lines --echo" sends the text
        // "--echo".
        auto takeValue = [&]() -> std::optional<std::string_view> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 < args.size())
                return std::string_view(args[++i]);
            return std::nullopt;
        };
        auto missing = [&] { return UsageError {std::string(arg) + " needs a value"}; };
        // Bare switches reject "--echo=1" instead of reading the 1.
        auto flag = [&](bool& target) -> std::optional<UsageError> {
            if (inlineValue)
                return UsageError {std::string(arg) + " takes no value"};
            target = true;
            return std::nullopt;
        };

        std::optional<UsageError> error;
        if (arg == "--echo") {
            error = flag(opts.echo);
        } else if (arg == "--dump") {
            error = flag(opts.dump);
        } else if (arg == "--flood-now") {
            error = flag(opts.floodNow);
        } else if (arg == "--exit-after-flood") {
            error = flag(opts.exitAfterFlood);
        } else if (arg == "--help") {
            error = flag(opts.help);
        } else if (arg == "--version") {
            error = flag(opts.version);
        } else if (arg == "--lines" || arg == "--link") {
            const auto value = takeValue();
            if (!value)
                return missing();
            // An empty --lines value is allowed and gives bare CR LF lines, but an empty link path
            // is refused.
            if (arg == "--link" && value->empty())
                return UsageError {"--link needs a path"};
            (arg == "--lines" ? opts.lines : opts.link) = std::string(*value);
        } else if (arg == "--interval") {
            const auto value = takeValue();
            if (!value)
                return missing();
            // Capped at the int32 maximum so the milliseconds stay within what the timer setup
            // divides into seconds and nanoseconds.
            const auto ms = parsePositive(*value, std::numeric_limits<std::int32_t>::max());
            if (!ms)
                return UsageError {
                    "--interval wants a positive number of milliseconds, not '" + std::string(*value) + "'"};
            opts.interval = std::chrono::milliseconds(static_cast<std::int64_t>(*ms));
            intervalGiven = true;
        } else if (arg == "--flood") {
            const auto value = takeValue();
            if (!value)
                return missing();
            opts.flood = parsePositive(*value, std::numeric_limits<std::uint64_t>::max());
            if (!opts.flood)
                return UsageError {
                    "--flood wants a positive number of bytes, not '" + std::string(*value) + "'"};
        } else if (arg == "--flood-ansi") {
            opts.floodAnsi = true;
        } else if (arg == "--flood-text") {
            const auto value = takeValue();
            if (!value)
                return missing();
            // Any name is looked up, but only the two encodings the text flood can produce are
            // kept.
            opts.floodText = text::encodingFromName(*value);
            if (opts.floodText != text::Encoding::Utf8 && opts.floodText != text::Encoding::Gb18030)
                return UsageError {"--flood-text wants utf-8 or gb18030, not '" + std::string(*value) + "'"};
        } else {
            // Quotes args[i] rather than arg, so the message shows the whole "--name=value" as
            // given.
            return UsageError {"unknown option '" + std::string(args[i]) + "'"};
        }
        if (error)
            return *error;
    }

    // Options that would silently do nothing are more likely typos than intent.
    if (intervalGiven && !opts.lines)
        return UsageError {"--interval needs --lines"};
    // floodText and floodAnsi are only checked here, so "--flood-text utf-8" alone parses its
    // value and then fails at this check.
    if ((opts.floodNow || opts.exitAfterFlood || opts.floodText || opts.floodAnsi) && !opts.flood)
        return UsageError {"--flood-now, --flood-text, --flood-ansi and --exit-after-flood need --flood"};
    if (opts.floodText && opts.floodAnsi)
        return UsageError {"--flood-text and --flood-ansi are two floods: give one"};
    return opts;
}

} // namespace comdebug::sim
