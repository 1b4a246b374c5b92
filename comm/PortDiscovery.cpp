#include "PortDiscovery.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>

namespace comdebug::comm {

namespace {

namespace fs = std::filesystem;

// In listing order; ttyS comes last and only with a UART behind it.
constexpr std::array<std::string_view, 5> kKinds {"ttyUSB", "ttyACM", "ttyAMA", "rfcomm", "ttyS"};
constexpr std::size_t kOnBoardKind = 4;
// ttyS0..ttyS5 are already offered as COM1..COM6.
constexpr unsigned long long kFirstExtraOnBoard = 6;

struct Candidate {
    std::size_t kind;
    unsigned long long number;
    std::string name;
};

std::optional<unsigned long long> numberAfter(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix))
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    // Unsigned from_chars takes digits only (no sign, no space, no "0x").
    unsigned long long number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

std::optional<Candidate> candidateFor(std::string_view name)
{
    for (std::size_t kind = 0; kind < kKinds.size(); ++kind) {
        // "ttyS" is a prefix of none of the others, so the first match is the kind.
        if (const auto number = numberAfter(name, kKinds[kind]))
            return Candidate {kind, *number, std::string(name)};
    }
    return std::nullopt;
}

bool isDeviceNode(const fs::path& node, bool plainFilesCount)
{
    std::error_code ec;
    const fs::file_status status = fs::status(node, ec);
    if (ec)
        return false;
    return fs::is_character_file(status) || (plainFilesCount && fs::is_regular_file(status));
}

// The serial core registers ttyS nodes for every possible UART slot and
// reports type 0 (unknown) where no UART answered.
bool hasUartBehind(const fs::path& sysTty, const std::string& name)
{
    std::ifstream in(sysTty / name / "type");
    int type = 0;
    if (!(in >> type))
        return false;
    return type != 0;
}

} // namespace

std::vector<std::string> findSerialDevices(const DiscoveryRoots& roots)
{
    std::error_code ec;
    const bool isRealDev = fs::equivalent(roots.dev, "/dev", ec);
    const bool plainFilesCount = !ec && !isRealDev;

    std::vector<Candidate> found;
    fs::directory_iterator it(roots.dev, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        auto candidate = candidateFor(name);
        if (!candidate || !isDeviceNode(it->path(), plainFilesCount))
            continue;
        if (candidate->kind == kOnBoardKind
            && (candidate->number < kFirstExtraOnBoard || !hasUartBehind(roots.sysTty, name)))
            continue;
        found.push_back(std::move(*candidate));
    }

    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.kind, a.number, a.name) < std::tie(b.kind, b.number, b.name);
    });
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (const Candidate& candidate : found)
        paths.push_back((roots.dev / candidate.name).string());
    return paths;
}

} // namespace comdebug::comm
