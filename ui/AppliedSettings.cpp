/*
 * Holds what applies now and what the file keeps. start lays the command line over the file
 * without touching the saved copy, while change and edit also carry the user's choice into it and
 * write the file.
 */
#include "AppliedSettings.h"

namespace comdebug::ui {

AppliedSettings::AppliedSettings(QString path, QObject* parent)
    : QObject(parent)
    , file_(std::move(path))
{
}

void AppliedSettings::start(const GivenSettings& given)
{
    saved_ = file_.load();
    KeptSettings next = saved_;
    overlay(given, next);
    apply(next);
}

void AppliedSettings::change(const KeptSettings& next)
{
    carryChanges(current_, next, saved_);
    apply(next);
    save();
}

void AppliedSettings::keepWindowSize(int width, int height)
{
    current_.console.width = saved_.console.width = width;
    current_.console.height = saved_.console.height = height;
}

void AppliedSettings::save()
{
    file_.save(saved_);
}

void AppliedSettings::apply(const KeptSettings& next)
{
    const KeptSettings before = std::exchange(current_, next);
    // Restored rather than cleared, so an apply nested inside a listener keeps the flag up.
    const bool outer = std::exchange(applying_, true);
    emit applied(before);
    applying_ = outer;
}

} // namespace comdebug::ui
