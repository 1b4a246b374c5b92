#pragma once
// Every sentence a user reads, made in one place: the layers below the window
// report kinds and values, and the window turns them into words here, through
// Qt's translation so that another language can be added without touching
// the logic. The texts are the program's own, character for character.
//
// Threads: any; the functions keep no state.

#include <QCoreApplication>
#include <QString>

namespace comdebug::ui::wording {

// The context every text is translated in.
inline QString tr(const char* text)
{
    return QCoreApplication::translate("comdebug", text);
}

} // namespace comdebug::ui::wording
