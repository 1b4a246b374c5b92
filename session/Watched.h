#pragma once
// A descriptor's owner together with the socket notifier that watches it.
// The notifier is declared after the owner, so it always goes first: a
// notifier left over a closed descriptor watches whatever the number is given
// to next. Owners of a watched descriptor hold one of these instead of the two
// parts side by side, whose order a later edit could get wrong.
//
// Threads: the thread of the event loop that watches.

#include <QObject>
#include <QSocketNotifier>

#include <memory>
#include <utility>

namespace comdebug::session {

template <class Source> class Watched {
public:
    template <class... Args>
    explicit Watched(Args&&... args)
        : source_(std::forward<Args>(args)...)
    {
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    Source& operator*() noexcept { return source_; }
    const Source& operator*() const noexcept { return source_; }
    Source* operator->() noexcept { return &source_; }
    const Source* operator->() const noexcept { return &source_; }

    // Calls `react` on `context` whenever `descriptor` (the source's) turns
    // readable. The notifier is a child of `context` too, so that it is found
    // among its children, but it is this that deletes it.
    template <class React> void onReadable(int descriptor, QObject* context, React&& react)
    {
        notifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read, context);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, context, std::forward<React>(react));
    }
    [[nodiscard]] QSocketNotifier* notifier() const noexcept { return notifier_.get(); }

private:
    Source source_;
    std::unique_ptr<QSocketNotifier> notifier_; // after the source: deleted before it
};

} // namespace comdebug::session
