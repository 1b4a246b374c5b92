#include "Wording.h"

namespace comdebug::ui::wording {

} // namespace comdebug::ui::wording
