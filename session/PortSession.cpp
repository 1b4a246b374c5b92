#include "PortSession.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace comdebug::session {

PortSession::PortSession(capture::ReceiveLog& log, QObject* parent)
    : QObject(parent)
    , log_(log)
    , sendQueue_(
          *port_,
          [this](comm::WriteStatus status, int error) {
              // Writer thread. A hang-up is the reader's to report.
              if (status == comm::WriteStatus::Failed)
                  handoff_->postSendFailed(error);
          },
          &traffic_,
          // The writer thread, or this one from cancelFile and abandon.
          [this](FileSendEnd end, int error) { handoff_->postFileEnded(end, error); })
    , reader_(*port_, log_, *handoff_, traffic_)
{
    // An eventfd rather than a posted event: nothing allocated on one thread
    // is handed to the other, and the wake is one a thread sanitizer sees
    // through the hand-off's atomics.
    handoff_.onReadable(handoff_->wakeDescriptor(), this, [this] { wake(); });
    deliverTimer_.setSingleShot(true);
    connect(&deliverTimer_, &QTimer::timeout, this, &PortSession::deliver);
}

PortSession::~PortSession()
{
    close();
}

bool PortSession::open(std::string_view portName, const comm::PortSettings& settings)
{
    close();
    if (!port_->open(portName, settings))
        return false;
    state_ = State::Open;
    traffic_.reset();
    reader_.start();
    return true;
}

void PortSession::close()
{
    if (state_ == State::Closed)
        return;
    sendQueue_.abandon();
    reader_.stop();
    port_->close();
    state_ = State::Closed;
    // Reports of the opening that ended here are stale; its bytes are not,
    // nor how a file send ended (abandon has ended it by now).
    const Handoff::Batch batch = handoff_->take();
    if (std::exchange(fileActive_, false))
        noteFileEnd(batch.fileEnded ? batch.fileEnd : FileSendEnd::Cancelled);
    receivedUndelivered_ = batch.received || receivedUndelivered_;
    if (receivedUndelivered_ && !deliverTimer_.isActive())
        deliverTimer_.start(0);
}

PortSession::SendOutcome PortSession::sendEntry(
    std::u16string_view entryText, bool hexMode, const text::SendOptions& options)
{
    text::EncodedEntry entry = text::encodeSend(entryText, hexMode, options);
    if (entry.error != text::EntryError::None)
        return {entry.error, entry.unrepresentable, std::move(entry.badEscape)};
    return send(std::move(entry.bytes));
}

PortSession::SendOutcome PortSession::sendEntry(
    std::u16string_view entryText, bool hexMode, text::Encoding encoding)
{
    text::SendOptions options;
    options.entry.encoding = encoding;
    return sendEntry(entryText, hexMode, options);
}

PortSession::SendOutcome PortSession::sendTyped(std::vector<std::uint8_t> bytes)
{
    if (state_ != State::Open)
        return notOpen();
    const SendQueue::Outcome outcome = sendQueue_.send(std::move(bytes));
    return {text::EntryError::None, {}, {}, outcome.status, outcome.error};
}

PortSession::SendOutcome PortSession::notOpen() const
{
    return {text::EntryError::None, {}, {},
        state_ == State::Lost ? comm::WriteStatus::Gone : comm::WriteStatus::Closed};
}

PortSession::SendOutcome PortSession::send(std::vector<std::uint8_t> bytes)
{
    if (state_ != State::Open)
        return notOpen();
    const capture::ReceiveLog::Millis now = capture::ReceiveLog::now();
    std::vector<std::uint8_t> copy;
    try {
        copy = bytes;
    } catch (const std::bad_alloc&) {
        // The send goes out all the same; only its echo is missing.
    }
    const SendQueue::Outcome outcome = sendQueue_.send(std::move(bytes));
    if (outcome.status == comm::WriteStatus::Ok && !copy.empty()) {
        try {
            log_.addSend(copy, now);
            handOverSend();
        } catch (const std::bad_alloc&) {
        }
    }
    return {text::EntryError::None, {}, {}, outcome.status, outcome.error};
}

void PortSession::handOverSend()
{
    // The log gained a mark: handed over as received bytes are.
    receivedUndelivered_ = true;
    if (!deliverTimer_.isActive())
        deliverTimer_.start(0);
}

PortSession::FileSendOutcome PortSession::sendFile(const std::string& path)
{
    if (state_ != State::Open)
        return {state_ == State::Lost ? comm::WriteStatus::Gone : comm::WriteStatus::Closed, 0};
    if (fileActive_)
        return {comm::WriteStatus::Failed, EBUSY};
    int error = 0;
    FileSource file = FileSource::open(path, error);
    if (!file)
        return {comm::WriteStatus::Failed, error};
    const std::uint64_t size = file.size();
    const capture::ReceiveLog::Millis now = capture::ReceiveLog::now();
    const SendQueue::Outcome outcome = sendQueue_.sendFile(std::move(file));
    if (outcome.status != comm::WriteStatus::Ok)
        return {outcome.status, outcome.error};
    fileActive_ = true;
    if (notes_ == nullptr)
        return {};
    try {
        log_.addSentNote(notes_->fileSent(std::string_view(path).substr(path.rfind('/') + 1), size), now);
        handOverSend();
    } catch (const std::bad_alloc&) {
        // The file goes out all the same; only its note is missing.
    }
    return {};
}

void PortSession::cancelFileSend()
{
    if (fileActive_)
        sendQueue_.cancelFile();
}

FileProgress PortSession::fileProgress() const
{
    FileProgress progress = sendQueue_.fileProgress();
    progress.active = fileActive_;
    return progress;
}

void PortSession::noteFileEnd(FileSendEnd end)
{
    if (end == FileSendEnd::Done || notes_ == nullptr)
        return;
    const FileProgress progress = sendQueue_.fileProgress();
    try {
        log_.addSentNote(
            notes_->fileSendEnded(end, progress.sent, progress.total), capture::ReceiveLog::now());
        receivedUndelivered_ = true;
    } catch (const std::bad_alloc&) {
    }
}

void PortSession::wake()
{
    handoff_->drainWake();
    // At most once a frame: a flood then costs the window one take and one
    // paint per frame, however many reads it is made of.
    if (deliverTimer_.isActive())
        return;
    const auto frame = static_cast<qint64>(kFrame.count());
    const qint64 since = sinceDelivery_.isValid() ? sinceDelivery_.elapsed() : frame;
    deliverTimer_.start(static_cast<int>(std::max<qint64>(0, frame - since)));
}

void PortSession::deliver()
{
    sinceDelivery_.restart();
    const Handoff::Batch batch = handoff_->take();
    // A file's end is reported also after the device went: the session
    // still holds the port then.
    const bool fileEnded = batch.fileEnded && fileActive_;
    if (fileEnded) {
        fileActive_ = false;
        noteFileEnd(batch.fileEnd);
    }
    if (std::exchange(receivedUndelivered_, false) || batch.received)
        emit received();
    // A slot may have closed the port meanwhile: its reports are void then.
    if (fileEnded && state_ != State::Closed)
        emit fileSendEnded(batch.fileEnd, batch.fileError);
    if (state_ != State::Open)
        return;
    if (batch.lost || batch.outOfMemory) {
        state_ = State::Lost;
        emit lost(batch.outOfMemory ? Loss::OutOfMemory : Loss::DeviceGone);
    } else if (batch.sendError != 0) {
        emit sendFailed(batch.sendError);
    }
}

} // namespace comdebug::session
