#include "WindowParts.h"

#include "PortComboBox.h"
#include "ReceivePane.h"
#include "Wording.h"

#include <new>

namespace comdebug::ui {

void WindowParts::addNote(const QString& text) const
{
    try {
        workspace.log.addLineNote(text.toStdString(), capture::ReceiveLog::now());
    } catch (const std::bad_alloc&) {
        // The note is lost with the memory; the pane's bytes are not.
        return;
    }
    controls.receivePane->refresh();
}

QString WindowParts::portName() const
{
    return controls.portList->currentText();
}

void WindowParts::sayWriteFailed(int error) const
{
    say(wording::writeFailed(portName(), error), QMessageBox::Critical);
}

} // namespace comdebug::ui
