#pragma once
// What the save and log tests share: a folder of their own, reading files
// back, and the pane's text as a file should hold it.

#include "ReceiveView.h"

#include <QString>

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace comdebug::testing {

class TempFolder {
public:
    TempFolder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "comdebug-capture-XXXXXX").string();
        path_ = ::mkdtemp(name.data()) != nullptr ? name : std::string();
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The names in the folder, sorted.
    [[nodiscard]] std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    std::string path_;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The view's text as a file gets it: lines joined by LF, in UTF-8.
inline std::string fileText(capture::ReceiveView& view)
{
    view.update();
    return QString::fromStdU16String(view.text())
        .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .toStdString();
}

inline void append(
    capture::ReceiveLog& log, std::string_view text, capture::ReceiveLog::Millis time = 1'700'000'000'000)
{
    log.append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, time);
}

inline std::vector<std::uint8_t> pattern(std::size_t count, std::size_t seed = 0)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((i + seed) % 251);
    return bytes;
}

} // namespace comdebug::testing
