#pragma once
// The kept settings as they apply in this run: read from the file, with the
// command line's over them, and changed by the panel, the menus and the keys.
// Every change goes through here, so each part that shows a setting hears of
// every other's change and the file gets what the user chose, never what the
// command line gave for one run.
//
// Threads: the window's thread only.

#include "SettingTable.h"
#include "Settings.h"

#include <QObject>

#include <utility>

namespace comdebug::ui {

class AppliedSettings : public QObject {
    Q_OBJECT

public:
    explicit AppliedSettings(QString path = Settings::defaultPath(), QObject* parent = nullptr);

    // Reads the file and applies it with `given` over it, for this run only.
    void start(const GivenSettings& given);

    // What applies now.
    [[nodiscard]] const KeptSettings& current() const { return current_; }
    // Why the file was not read, for the user; empty when it was.
    [[nodiscard]] const QString& problem() const { return file_.problem(); }
    // True while the parts are told of a change: what they report then is
    // their showing it, not the user's doing.
    [[nodiscard]] bool applying() const { return applying_; }

    // A change the user made: applied, and kept for the next run.
    void change(const KeptSettings& next);
    // The same, as an edit of what applies now.
    template <typename Edit> void edit(Edit&& edit)
    {
        KeptSettings next = current_;
        std::forward<Edit>(edit)(next);
        change(next);
    }

    // What a part could take of a change (the pane's smallest readable
    // zoom): what applies, without telling the parts again.
    template <typename Edit> void settle(Edit&& edit) { std::forward<Edit>(edit)(current_); }
    // The classic part's size as the user left it, kept when the file is next
    // written.
    void keepWindowSize(int width, int height);

    // Writes what is kept to the file.
    void save();

signals:
    // `before` was what applied; current() is what does now.
    void applied(const KeptSettings& before);

private:
    void apply(const KeptSettings& next);

    Settings file_;
    KeptSettings current_;
    KeptSettings saved_;
    bool applying_ = false;
};

} // namespace comdebug::ui
