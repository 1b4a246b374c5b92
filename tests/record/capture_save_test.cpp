// Saving the capture to real files in a folder of the test's own, on the
// save's thread, as the window starts it.
#include "CaptureFiles.h"
#include "CaptureLogger.h"
#include "CaptureSave.h"
#include "ProcessCounts.h"
#include "SystemFaults.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using comdebug::capture::ReceiveLog;
using comdebug::capture::ReceiveView;
using comdebug::capture::TextPlace;
using comdebug::capture::ViewOptions;
using comdebug::record::CaptureFormat;
using comdebug::record::CaptureLogger;
using comdebug::record::CaptureSave;
using comdebug::record::SaveEnd;
using comdebug::record::SaveRequest;
using comdebug::record::wholeCapture;
using comdebug::testing::allocationFailed;
using comdebug::testing::append;
using comdebug::testing::failAllocation;
using comdebug::testing::failWritesUnder;
using comdebug::testing::fileText;
using comdebug::testing::openDescriptors;
using comdebug::testing::pattern;
using comdebug::testing::readFile;
using comdebug::testing::TempFolder;
using Mark = ReceiveLog::Mark;

// save() runs a CaptureSave on its thread and waits for it, so the outcome the callback records is
// set before save returns.
class Save : public ::testing::Test {
protected:
    struct Outcome {
        // These defaults remain if the callback never runs.
        SaveEnd end = SaveEnd::Failed;
        int error = 0;
    };
    Outcome save(const SaveRequest& request)
    {
        CaptureSave saver(log);
        Outcome outcome;
        EXPECT_TRUE(saver.start(request, [&](SaveEnd end, int error) { outcome = {end, error}; }));
        saver.wait();
        // Once wait has returned, progress must no longer report the save as active.
        EXPECT_FALSE(saver.progress().active);
        return outcome;
    }
    SaveRequest whole(const std::string& name, CaptureFormat format)
    {
        // The view is brought up to date so that wholeCapture builds a request over the capture as
        // the pane now shows it.
        view.update();
        return wholeCapture(log, view, folder / name, format);
    }

    TempFolder folder;
    ReceiveLog log;
    ReceiveView view {log};
};

TEST_F(Save, RawIsTheBytesSinceTheLastClearAcrossChunksAndTheDisk)
{
    // This has the same spill setup as the logger test: five chunks and 123 bytes against a budget
    // of two chunks.
    log.setMemoryBudget(2 * ReceiveLog::kChunkBytes);
    log.setSpillFolder(folder.path());
    append(log, "before the clear");
    // What came before the clear is left out: the saved bytes must be exactly the pattern.
    log.addMark(Mark::Clear);
    const auto bytes = pattern(5 * ReceiveLog::kChunkBytes + 123);
    log.append(bytes, 1);
    log.waitForMoves();
    // The assertion makes sure the save really reads part of its data back from disk.
    ASSERT_GT(log.bytesOnDisk(), 0U) << "part of it is read back from the log's file";

    const Outcome outcome = save(whole("raw.bin", CaptureFormat::Raw));
    EXPECT_EQ(outcome.end, SaveEnd::Done);
    EXPECT_EQ(readFile(folder / "raw.bin"), std::string(bytes.begin(), bytes.end()));
}

TEST_F(Save, TextIsThePanesTextWithItsOptionsLinesJoinedByLineFeeds)
{
    // All three options are on, and the saved text must match fileText(view), which applies them.
    const ViewOptions options {.timestamps = true, .showSent = true, .hexChars = true};
    view.setOptions(options);
    // These bytes arrive before the TextMode mark, so the pane shows them as hex.
    append(log, "AB\x01\xff");
    log.addSend(std::vector<std::uint8_t> {0x55, 0xAA}, 1'700'000'000'500);
    log.addMark(Mark::TextMode);
    append(log, "第一行\r\nsecond", 1'700'000'001'000);

    const Outcome outcome = save(whole("text.txt", CaptureFormat::Text));
    EXPECT_EQ(outcome.end, SaveEnd::Done);
    const std::string saved = readFile(folder / "text.txt");
    EXPECT_EQ(saved, fileText(view));
    EXPECT_NE(saved.find("\n"), std::string::npos);
    // Line breaks are LF only in the saved file.
    EXPECT_EQ(saved.find("\r\n"), std::string::npos);
    // With showSent the send appears with an arrow and its values.
    EXPECT_NE(saved.find("\u2192 55 AA"), std::string::npos) << saved;
}

TEST_F(Save, TextOfAHexCaptureWithALongLineAndAClearMatchesThePane)
{
    // The cleared bytes are 67 6F 6E 65 in hex; the last check makes sure they are absent.
    append(log, "gone");
    log.addMark(Mark::Clear);
    const auto bytes = pattern(300'000);
    log.append(bytes, 5);
    log.addMark(Mark::TextMode);
    // One line of 3 MB: written a stretch at a time.
    log.append(std::vector<std::uint8_t>(3'000'000, 'x'), 6);

    EXPECT_EQ(save(whole("long.txt", CaptureFormat::Text)).end, SaveEnd::Done);
    const std::string saved = readFile(folder / "long.txt");
    // Sizes are compared first so that a mismatch gives a short message; the EXPECT_TRUE that
    // follows avoids printing megabytes of text.
    EXPECT_EQ(saved.size(), fileText(view).size());
    EXPECT_TRUE(saved == fileText(view));
    EXPECT_EQ(saved.find("67 6F 6E 65"), std::string::npos) << "what was cleared is not saved";
}

TEST_F(Save, ASelectionSavesItsTextOnly)
{
    log.addMark(Mark::TextMode);
    append(log, "zero\r\none 中文\r\ntwo\r\nthree");
    SaveRequest request = whole("part.txt", CaptureFormat::Text);
    request.first = TextPlace {1, 4};
    request.last = TextPlace {3, 2};
    EXPECT_EQ(save(request).end, SaveEnd::Done);
    EXPECT_EQ(readFile(folder / "part.txt"), "中文\ntwo\nth");
}

TEST_F(Save, AnExistingFileIsReplacedOnlyWhenAllowed)
{
    append(log, "new");
    {
        std::ofstream(folder / "kept.bin") << "old";
    }
    SaveRequest request = whole("kept.bin", CaptureFormat::Raw);
    // Without replace, the save ends as Exists. The old content stays, and no other file is left
    // in the folder.
    EXPECT_EQ(save(request).end, SaveEnd::Exists);
    EXPECT_EQ(readFile(folder / "kept.bin"), "old");
    EXPECT_EQ(folder.names(), std::vector<std::string> {"kept.bin"});

    request.replace = true;
    // With replace set, the file is replaced, and again only that one name remains.
    EXPECT_EQ(save(request).end, SaveEnd::Done);
    EXPECT_EQ(readFile(folder / "kept.bin"), "new");
    EXPECT_EQ(folder.names(), std::vector<std::string> {"kept.bin"});
}

TEST_F(Save, ACancelledSaveLeavesNoFile)
{
    // Sixty-four chunks make a save long enough that the cancel below can arrive while it is under
    // way, though either outcome is accepted.
    log.append(pattern(64 * ReceiveLog::kChunkBytes), 1);
    for (const CaptureFormat format : {CaptureFormat::Raw, CaptureFormat::Text}) {
        // Stopped before it starts: it cannot have completed.
        std::stop_source stop;
        // The stop is requested before run is called, so run must return Cancelled and leave the
        // folder empty.
        stop.request_stop();
        std::atomic<double> fraction {0};
        int error = 0;
        EXPECT_EQ(
            CaptureSave::run(log, whole("x", format), stop.get_token(), fraction, error), SaveEnd::Cancelled);
        EXPECT_TRUE(folder.names().empty());

        // On its thread, cancelled while under way: all of it or nothing.
        CaptureSave saver(log);
        SaveEnd end = SaveEnd::Failed;
        ASSERT_TRUE(saver.start(whole("y", format), [&](SaveEnd e, int) { end = e; }));
        saver.cancel();
        saver.wait();
        // The cancel may come after the save has already finished. The rule is all or nothing:
        // Cancelled leaves no file, any other end leaves the whole file "y".
        if (end == SaveEnd::Cancelled)
            EXPECT_TRUE(folder.names().empty());
        else
            EXPECT_EQ(folder.names(), std::vector<std::string> {"y"});
        // Removing "y" lets the next format start with an empty folder.
        std::filesystem::remove(folder / "y");
    }
}

TEST_F(Save, AClearDuringTheSaveTakesNothingFromIt)
{
    const auto bytes = pattern(8 * ReceiveLog::kChunkBytes);
    log.append(bytes, 1);
    CaptureSave saver(log);
    SaveEnd end = SaveEnd::Failed;
    ASSERT_TRUE(saver.start(whole("held.bin", CaptureFormat::Raw), [&](SaveEnd e, int) { end = e; }));
    // The pane takes a clear in and lets go of what came before it.
    log.addMark(Mark::Clear);
    view.update();
    saver.wait();
    EXPECT_EQ(end, SaveEnd::Done);
    EXPECT_EQ(readFile(folder / "held.bin"), std::string(bytes.begin(), bytes.end()));
}

// Each fault fails the save with its errno and leaves nothing behind.
TEST_F(Save, FaultsFailWithTheirReasonAndLeaveNothing)
{
    append(log, "data");
    {
        std::ofstream(folder / "plain") << "a file";
    }
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {folder / "plain/under-a-file.txt", ENOTDIR},
        {folder / std::string(300, 'n'), ENAMETOOLONG},
        {folder / "gone/x.txt", ENOENT},
    };
    for (const auto& c : cases) {
        // whole builds the range to save, and only the path is swapped for the case's path.
        SaveRequest request = whole("unused", CaptureFormat::Raw);
        request.path = c.path;
        const Outcome outcome = save(request);
        EXPECT_EQ(outcome.end, SaveEnd::Failed) << c.path;
        EXPECT_EQ(outcome.error, c.error) << c.path;
        // Only "plain" is left: a failed save creates nothing.
        EXPECT_EQ(folder.names(), std::vector<std::string> {"plain"});
    }
}

// Saved and logged files are as any other the user makes: the umask decides
// who may read them (a console's capture may hold its passwords).
TEST_F(Save, SavedAndLoggedFilesHonourTheUmask)
{
    append(log, "password: hunter2");
    const struct {
        mode_t umask;
        mode_t mode;
    } cases[] = {{077, 0600}, {027, 0640}, {002, 0664}};
    for (const auto& c : cases) {
        // The umask is restored after both files are made and before any check, so a failed check
        // cannot leave the process with a changed mask.
        const mode_t before = ::umask(c.umask);
        const SaveEnd end = save(whole("saved.txt", CaptureFormat::Text)).end;
        CaptureLogger logger(log);
        int error = 0;
        // The logger is stopped at once; its file already exists, with the mode it was created
        // with.
        const bool logging = logger.start({folder / "logged.txt", CaptureFormat::Raw, {}, {}, {}}, {}, error);
        logger.stop();
        logger.wait();
        ::umask(before);
        EXPECT_EQ(end, SaveEnd::Done);
        EXPECT_TRUE(logging) << std::strerror(error);
        for (const char* name : {"saved.txt", "logged.txt"}) {
            struct stat st { };
            ASSERT_EQ(::stat((folder / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 0777, c.mode) << name << " under umask 0" << std::oct << c.umask;
            std::filesystem::remove(folder / name);
        }
    }
}

// An allocation or a write that fails wherever it comes in a save leaves no
// descriptor open and no file behind, and says why.
TEST_F(Save, AFailedAllocationOrWriteLeavesNoDescriptorNorFile)
{
    log.addMark(Mark::TextMode);
    append(log, "one\r\ntwo 中文\r\nthree");
    // The baseline count of descriptors, taken once for both formats.
    const int descriptors = openDescriptors();
    for (const CaptureFormat format : {CaptureFormat::Raw, CaptureFormat::Text}) {
        const SaveRequest request = whole("x", format);
        std::stop_source stop;
        std::atomic<double> fraction {0};
        int error = 0;
        int passing = 0;
        for (;; ++passing) {
            // This is the same failure sweep as in the logger test, here made in the synchronous
            // run of each format.
            failAllocation(passing);
            const SaveEnd end = CaptureSave::run(log, request, stop.get_token(), fraction, error);
            if (!allocationFailed()) {
                EXPECT_EQ(end, SaveEnd::Done);
                break;
            }
            EXPECT_EQ(end, SaveEnd::Failed) << "allocation " << passing;
            EXPECT_EQ(error, ENOMEM) << "allocation " << passing;
            ASSERT_EQ(openDescriptors(), descriptors) << "allocation " << passing;
            // No file is left after any failed pass, so a partly written file is removed too.
            ASSERT_TRUE(folder.names().empty()) << "allocation " << passing << ": " << folder.names().front();
        }
        EXPECT_GT(passing, 0) << "no allocation was failed";
        // The file from the successful pass is removed so that the write-failure check starts with
        // an empty folder.
        std::filesystem::remove(folder / "x");

        // Writes under the folder fail with EIO; the run must fail with EIO and leave neither a
        // descriptor nor a file behind.
        failWritesUnder(folder.path().c_str(), EIO);
        const SaveEnd end = CaptureSave::run(log, request, stop.get_token(), fraction, error);
        failWritesUnder("", 0);
        EXPECT_EQ(end, SaveEnd::Failed);
        EXPECT_EQ(error, EIO);
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_TRUE(folder.names().empty());
    }
}

// A full medium: a file-size limit makes the writes fail as a full disk does.
TEST_F(Save, ADiskThatFillsUpFailsTheSaveAndLeavesNothing)
{
    log.append(pattern(4 * ReceiveLog::kChunkBytes), 1);
    const SaveRequest request = whole("full.bin", CaptureFormat::Raw);
    // Fork so that the file-size limit and the ignored signal apply only to the child; the test
    // process keeps its own settings.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit {64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::stop_source stop;
        std::atomic<double> fraction {0};
        int error = 0;
        // The child reports its result through its exit code, because gtest expectations made in
        // the child do not reach the parent.
        const SaveEnd end = CaptureSave::run(log, request, stop.get_token(), fraction, error);
        ::_exit(end == SaveEnd::Failed && error == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means the run ended as Failed with EFBIG; the empty folder shows that the
    // partial file was removed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(folder.names().empty());
}

} // namespace
