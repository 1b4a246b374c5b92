#pragma once
// Why a port did not open, in the window's words: for the tests that check
// them, and for failure messages. Needs comdebug_wording.

#include "OpenError.h"
#include "Wording.h"

#include <string>

namespace comdebug::testing {

inline std::string reasonOf(const comm::OpenError& error)
{
    return ui::wording::openFailure(error).toStdString();
}

} // namespace comdebug::testing
