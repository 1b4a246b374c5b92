#pragma once
// The port as the window uses it: opening and closing it with its line
// settings, the reader that puts what the device sends into the receive log,
// the queue that sends typed entries and files, and the hand-over of both to
// the window's thread. No widgets: the window listens to its signals.
//
// States: Closed → open() → Open → (device gone, or no memory left for what
// arrives) → Lost → close() → Closed; close() from Open too. A Lost session
// still holds the port until the owner closes it, so that the owner decides
// when the user is told.
//
// Threads: every member, and every signal, on the thread that made it.

#include "Encoding.h"
#include "FileSend.h"
#include "Handoff.h"
#include "LineControl.h"
#include "LogNotes.h"
#include "Port.h"
#include "PortReader.h"
#include "PortSettings.h"
#include "ReceiveLog.h"
#include "SendEncoding.h"
#include "SendFraming.h"
#include "SendQueue.h"
#include "Traffic.h"
#include "Watched.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace comdebug::session {

class PortSession : public QObject {
    Q_OBJECT

public:
    enum class State { Closed, Open, Lost };
    enum class Loss {
        DeviceGone, // hung up or vanished: a cable or adapter pulled
        OutOfMemory, // the receive log could not grow
    };

    // What arrives goes into `log`, which must outlive the session. Throws
    // std::system_error when the system has no eventfd to give.
    explicit PortSession(capture::ReceiveLog& log, QObject* parent = nullptr);
    // Closes the port.
    ~PortSession() override;
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    // The longest the window waits for received bytes: they are handed over
    // at most once per frame, at once on an idle line.
    static constexpr std::chrono::milliseconds kFrame {16};

    // Closes whatever is open, then opens `portName` ("COM1".."COMn" or a
    // device path). True when the port opened: the state is Open and the
    // reader runs, unless the system refused a thread (see hasReader). False
    // when it did not: the state is Closed and openError() says why.
    bool open(std::string_view portName, const comm::PortSettings& settings);
    // Gives up what waits to be sent, stops the reader (woken at once, not
    // waited out to its read's time-out, and joined) and releases the port;
    // does nothing when Closed. Reports of this
    // opening that were not delivered yet are dropped; received bytes are
    // still handed over.
    void close();

    [[nodiscard]] State state() const noexcept { return state_; }
    [[nodiscard]] bool isOpen() const noexcept { return state_ != State::Closed; }
    [[nodiscard]] const comm::OpenError& openError() const noexcept { return port_->lastOpenError(); }
    // What the device took of the settings asked for at the last open.
    [[nodiscard]] const comm::SettingsReport& settingsReport() const noexcept
    {
        return port_->settingsReport();
    }
    // The open descriptor, -1 while closed. For identification only.
    [[nodiscard]] int descriptor() const noexcept { return port_->descriptor(); }
    // Whether a reader thread exists (it runs from open until close).
    [[nodiscard]] bool hasReader() const noexcept { return reader_.running(); }
    // The modem lines, break and error counts of whatever port is open; its
    // calls return Closed while none is.
    [[nodiscard]] comm::LineControl& lineControl() noexcept { return port_->lineControl(); }

    struct SendOutcome {
        text::EntryError refusal = text::EntryError::None; // nothing was sent when set
        char32_t unrepresentable = 0; // the character refused, for EntryError::Unrepresentable
        std::u16string badEscape; // the escape refused, for EntryError::BadEscape
        comm::WriteStatus status = comm::WriteStatus::Ok;
        int error = 0; // errno when status is Failed
    };
    // Encodes an entry as typed (HEX pairs or text, with the checksum and
    // the line ending of `options`) and sends it: what the device takes at
    // once goes out now, the rest in the background, in order, behind
    // earlier sends. A refused entry sends nothing. What is sent is put in
    // the log as a send, at its time.
    SendOutcome sendEntry(std::u16string_view entryText, bool hexMode, const text::SendOptions& options);
    // The classic rules only: text in `encoding`, no suffixes.
    SendOutcome sendEntry(
        std::u16string_view entryText, bool hexMode, text::Encoding encoding = text::Encoding::Utf8);
    // Sends `bytes` the same way.
    SendOutcome send(std::vector<std::uint8_t> bytes);
    // Sends `bytes` the same way, in the same queue, but leaves them out of
    // the log: keys typed to a device's console come back as its echo.
    SendOutcome sendTyped(std::vector<std::uint8_t> bytes);
    // Bytes of earlier sends still waiting for the device to take them, the
    // unsent rest of a file among them.
    [[nodiscard]] std::size_t pendingSendBytes() const { return sendQueue_.pending(); }

    struct FileSendOutcome {
        // Closed or Gone: the port is not open. Failed: the file was refused,
        // `error` says why.
        comm::WriteStatus status = comm::WriteStatus::Ok;
        int error = 0;
    };
    // Sends the file at `path` as it is, in order behind earlier sends and
    // before later ones; its bytes are read a piece at a time as they go out,
    // never held whole. It is opened now, must be a regular file, and its
    // size now is what is sent. The log gets a note with its name and size
    // instead of its bytes (see setNotes). When refused nothing is queued or logged: the
    // errno of the opening, EISDIR or EINVAL for what is not a regular file,
    // EBUSY while another file send has not ended.
    FileSendOutcome sendFile(const std::string& path);
    // Ends the file send: the piece being written is given up at once; what
    // was queued behind the file still goes out. fileSendEnded(Cancelled)
    // follows, unless it ended otherwise first. Nothing when no file is sent.
    void cancelFileSend();
    // The file send under way, or the last one (active false).
    [[nodiscard]] FileProgress fileProgress() const;
    // The words of the file sends' notes in the log; without them no note is
    // written. `notes` must outlive the session.
    void setNotes(const LogNotes& notes) noexcept { notes_ = &notes; }

    // Bytes both ways and frames received since the last open or reset.
    [[nodiscard]] Traffic::Counts counters() const noexcept { return traffic_.counts(); }
    void resetCounters() noexcept { traffic_.reset(); }
    // The pause that starts a frame, for counting frames (0: Traffic's default).
    void setFrameGap(int milliseconds) noexcept { traffic_.setFrameGap(milliseconds); }

signals:
    // The log gained bytes or marks since the last time.
    void received();
    // Reception ended for `loss`; the state is Lost. Comes after the
    // received() that carries the last bytes before it.
    void lost(comdebug::session::PortSession::Loss loss);
    // A background send failed with `error` (an errno); what was queued
    // behind it is dropped. The port stays open.
    void sendFailed(int error);
    // The file send ended, once per sendFile; `error` is the errno for
    // ReadFailed (ENODATA when the file held fewer bytes than its size at the
    // opening) and WriteFailed. The log's note of it came with the received()
    // just before. Not when the port is closed first: close() ends the send
    // as Cancelled and notes it in the log, without this report.
    void fileSendEnded(comdebug::session::FileSendEnd end, int error);

private:
    void wake();
    void deliver();
    // Puts how the file send ended in the log, when not Done.
    void noteFileEnd(FileSendEnd end);
    void handOverSend();
    // What a send gets while the port is not open: Gone after a hang-up.
    [[nodiscard]] SendOutcome notOpen() const;

    capture::ReceiveLog& log_;
    const LogNotes* notes_ = nullptr;
    // Made with the session, of the one kind there is: a serial device.
    const std::unique_ptr<comm::Port> port_ {comm::makePort()};
    Traffic traffic_;
    Watched<Handoff> handoff_;
    QTimer deliverTimer_;
    QElapsedTimer sinceDelivery_;
    bool receivedUndelivered_ = false; // taken by close or added by a send, not yet handed over
    bool fileActive_ = false; // from sendFile until its end is reported or the port closes
    State state_ = State::Closed;
    // Declared last: they stop (and join their threads) before the rest goes.
    SendQueue sendQueue_;
    PortReader reader_;
};

} // namespace comdebug::session
