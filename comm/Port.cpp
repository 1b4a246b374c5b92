/*
 * Every port made here is a SerialPort.
 */
#include "Port.h"

#include "SerialPort.h"

namespace comdebug::comm {

std::unique_ptr<Port> makePort()
{
    return std::make_unique<SerialPort>();
}

} // namespace comdebug::comm
