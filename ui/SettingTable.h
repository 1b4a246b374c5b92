#pragma once
// Each kept setting described once: its key in the settings file, the
// command-line option that gives it for a run, how its value is written, read
// and checked, and what goes with it when it changes. The settings file, the
// carry-over of changes, the command line and its overlay all go through this
// table: a new setting is a line here plus its control.

#include "Settings.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>

namespace comdebug::ui {

// A whole number in [min, max], digits only: no sign, blanks or fraction;
// as the settings file and the command line both take one.
std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t min, std::int64_t max);

struct SettingDescriptor {
    const char* key; // in the settings file
    std::string_view option; // on the command line, with its dashes; empty: none
    bool takesValue; // false: the option is a flag that switches the setting on
    const char* expected; // what a good value looks like, for the command line's error
    // The value as the file holds it.
    QString (*write)(const KeptSettings& kept);
    // The file's text into `kept`; false when it is not a value of this setting.
    bool (*read)(const QString& text, KeptSettings& kept);
    // The command line's value into `kept`; false when the option does not take it.
    bool (*take)(std::string_view value, KeptSettings& kept);
    // Whether the setting differs, and taking it over: a setting that is
    // several fields (the frames and their gap, a checksum and its order, the
    // window's size) changes as one.
    bool (*differs)(const KeptSettings& a, const KeptSettings& b);
    void (*carry)(const KeptSettings& from, KeptSettings& into);
    // What the command line's value makes of the setting, over the kept one.
    void (*overlay)(const KeptSettings& given, KeptSettings& into);
};

// Every kept setting. Where two depend on each other, the one that follows
// wins (a checksum brings its usual order; an order given says otherwise).
std::span<const SettingDescriptor> keptSettingTable();

// The setting the command line's `option` (with its dashes) gives; null when none.
const SettingDescriptor* settingWithOption(std::string_view option);

// Kept settings the command line gives for the run: their values, and which
// were given.
struct GivenSettings {
    KeptSettings values;
    std::set<std::string_view> keys; // of the settings given

    // Marks the setting the command line's `option` gives as given and
    // returns where its value goes; throws std::invalid_argument for an option
    // that gives no kept setting.
    KeptSettings& give(std::string_view option);
    // Whether the setting the command line's `option` gives was given.
    [[nodiscard]] bool has(std::string_view option) const;

    friend bool operator==(const GivenSettings&, const GivenSettings&) = default;
};

// The given settings over `kept`, in the table's order.
void overlay(const GivenSettings& given, KeptSettings& kept);

} // namespace comdebug::ui
