// The catalogue of the words a user reads: what the layers below report,
// worded as the window shows it.
#include "Choices.h"
#include "Wording.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace comdebug;
namespace wording = ui::wording;

// Builds a QString from UTF-16 text with an explicit length, so the view need not end in a null.
QString U(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The system's message for an errno, as strerror gives it in the local 8-bit encoding; the
// expected wordings embed it.
QString system(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Every file-system failure says its reason in Chinese, the system's own
// text after it; an errno without a sentence gives the system's text alone.
TEST(Wording, SystemErrorsSayTheReasonInChineseWithTheSystemsText)
{
    struct Case {
        int error;
        std::u16string_view sentence;
    };
    // ENXIO and ENODEV share one sentence.
    const Case cases[] = {
        {ENOENT, u"文件或文件夹不存在"},
        {EACCES, u"没有访问权限"},
        {EPERM, u"系统不允许这样操作"},
        {ENOSPC, u"磁盘空间已满"},
        {EDQUOT, u"已超出磁盘配额"},
        {EROFS, u"所在的磁盘是只读的"},
        {EISDIR, u"这是一个文件夹，不是文件"},
        {ENOTDIR, u"路径中有一项不是文件夹"},
        {EEXIST, u"文件已存在"},
        {EIO, u"磁盘或设备读写出错"},
        {EMFILE, u"本程序打开的文件太多"},
        {ENFILE, u"系统打开的文件太多"},
        {ENAMETOOLONG, u"文件名或路径太长"},
        {ELOOP, u"符号链接太多或形成了循环"},
        {EBUSY, u"文件或设备正被占用"},
        {ENXIO, u"设备不存在"},
        {ENODEV, u"设备不存在"},
        {EFBIG, u"文件太大"},
        {EINVAL, u"不是可以这样读写的普通文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        // Each expected value is the sentence followed by the system text inside full-width
        // parentheses.
        EXPECT_EQ(wording::systemError(c.error), U(c.sentence) + U(u"（") + system(c.error) + U(u"）"));
    }
    // One literal row pins the exact form for ENOENT; it holds only where the system's message is
    // in English.
    EXPECT_EQ(wording::systemError(ENOENT), U(u"文件或文件夹不存在（No such file or directory）"));
    // EPROTO has no sentence, so only the system text comes back, without parentheses.
    EXPECT_EQ(wording::systemError(EPROTO), system(EPROTO));
}

// Each OpenError carries kind, step, errno, path, a rate and a list of holding processes, and the
// wording depends on all of them, not on the kind alone.
TEST(Wording, AnOpenFailureFollowsTheStepAndTheErrno)
{
    using Kind = comm::OpenError::Kind;
    using Step = comm::OpenError::Step;
    const std::string path = "/dev/ttyUSB0";
    struct Case {
        comm::OpenError error;
        QString words;
    };
    // The NoSuchDevice rows differ by step and errno: Naming names the port, while Opening with
    // ENOENT and Opening with EIO give different sentences. When holding processes are listed,
    // they replace the path.
    const Case cases[] = {
        {{Kind::NoSuchDevice, Step::Naming, ENOENT, "COM99", 0, {}}, U(u"没有这个串口：COM99")},
        {{Kind::InvalidSettings, Step::Checking, EINVAL, path, 0, {}}, U(u"无效的串口设置")},
        {{Kind::NoSuchDevice, Step::Opening, ENOENT, path, 0, {}}, U(u"设备不存在：/dev/ttyUSB0")},
        {{Kind::NoSuchDevice, Step::Opening, EIO, path, 0, {}},
            U(u"设备不存在或已拔出：/dev/ttyUSB0（没有硬件响应）")},
        {{Kind::PermissionDenied, Step::Opening, EACCES, path, 0, {}},
            U(u"没有访问 /dev/ttyUSB0 的权限。请把当前用户加入 dialout 组（sudo usermod -aG dialout $USER），"
              u"然后重新登录。")},
        {{Kind::Busy, Step::Opening, EBUSY, path, 0, {}}, U(u"设备正被其他程序占用：/dev/ttyUSB0")},
        {{Kind::Busy, Step::Opening, EBUSY, path, 0, {{"minicom", 1234}, {"screen", 77}}},
            U(u"设备正被其他程序占用：minicom（进程 1234）、screen（进程 77）")},
        {{Kind::NotSerialDevice, Step::Opening, ENOTTY, path, 0, {}}, U(u"不是串行设备：/dev/ttyUSB0")},
        {{Kind::Other, Step::Opening, EMFILE, path, 0, {}}, U(u"无法打开 /dev/ttyUSB0：") + system(EMFILE)},
        {{Kind::SettingsRefused, Step::Setting, EINVAL, path, 0, {}},
            U(u"设备拒绝了串口设置：") + system(EINVAL)},
        {{Kind::SettingsRefused, Step::SettingRate, EINVAL, path, 56000, {}},
            U(u"设备不支持波特率 56000：") + system(EINVAL)},
        {{Kind::Other, Step::ReadingBack, EINVAL, path, 0, {}}, U(u"无法读回串口设置：") + system(EINVAL)},
        {{Kind::Other, Step::Preparing, EMFILE, path, 0, {}}, U(u"无法打开串口：") + system(EMFILE)},
        // A path with a placeholder in it is shown as it is.
        {{Kind::NotSerialDevice, Step::Opening, EISDIR, "/tmp/%1%2", 0, {}}, U(u"不是串行设备：/tmp/%1%2")},
    };
    for (const Case& c : cases) {
        // The expected words go into the trace, so a failing row can be told apart.
        SCOPED_TRACE(c.words.toStdString());
        EXPECT_EQ(wording::openFailure(c.error), c.words);
    }
}

TEST(Wording, NotTakenSettingsAreDescribedOneLineEach)
{
    using comm::settingsFromCodes;
    // The codes are rate, data bits, parity and stop bits, as the expected lines show: asked has 7
    // bits and parity 2, kept has 8 bits and parity 0.
    comm::SettingsReport report {settingsFromCodes(56000, 7, 2, 0), settingsFromCodes(56000, 8, 0, 0)};
    EXPECT_EQ(
        wording::notTaken(report), U(u"数据位：所选 7，设备保持 8\n校验位：所选 偶校验，设备保持 无校验"));
    // With kept equal to asked nothing differs, and the text is empty.
    report.kept = report.asked;
    EXPECT_EQ(wording::notTaken(report), QString());
    // Only differing fields get a line, and the rate line comes before the stop-bits line.
    report.kept.baudRate = 57600;
    report.kept.stopBits = comm::StopBits::Two;
    EXPECT_EQ(
        wording::notTaken(report), U(u"波特率：所选 56000，设备保持 57600\n停止位：所选 1，设备保持 2"));
    report.kept = report.asked;
    // Flow control is compared in both directions: asked RTS/CTS against kept none, then asked
    // none against kept XON/XOFF.
    report.asked.flowControl = comm::FlowControl::RtsCts;
    EXPECT_EQ(wording::notTaken(report), U(u"流控：所选 RTS/CTS，设备保持 无"));
    report.asked.flowControl = comm::FlowControl::None;
    report.kept.flowControl = comm::FlowControl::XonXoff;
    EXPECT_EQ(wording::notTaken(report), U(u"流控：所选 无，设备保持 XON/XOFF"));

    using Kind = session::Reconnect::GaveUp::Kind;
    // A reconnect that gave up reuses notTaken for a settings mismatch, a fixed message for a
    // missing reader, and openFailure's wording for a refused open.
    EXPECT_EQ(wording::reconnectGaveUp({Kind::SettingsNotTaken, {}, report}), wording::notTaken(report));
    EXPECT_EQ(wording::reconnectGaveUp({Kind::NoReader, {}, {}}), U(u"创建线程失败！"));
    const comm::OpenError notSerial {
        comm::OpenError::Kind::NotSerialDevice, comm::OpenError::Step::Opening, ENOTTY, "/dev/null", 0, {}};
    EXPECT_EQ(wording::reconnectGaveUp({Kind::OpenRefused, notSerial, {}}), U(u"不是串行设备：/dev/null"));
}

TEST(Wording, ARefusedEntryIsNamedWithItsCodeAndTheEncoding)
{
    using text::Encoding;
    // The code point is written as U+ with at least four hex digits, so 0xE9 shows as U+00E9 and
    // 0x1F600 as U+1F600, and the encoding by its display name.
    EXPECT_EQ(wording::unrepresentable(U'€', Encoding::Latin1),
        U(u"字符“€”（U+20AC）无法用 ISO-8859-1 编码发送，数据未发送！"));
    EXPECT_EQ(wording::unrepresentable(U'\u00E9', Encoding::Big5),
        U(u"字符“é”（U+00E9）无法用 Big5 编码发送，数据未发送！"));
    // Code points beyond the BMP must show as the character itself, so the wording has to build
    // surrogate pairs.
    EXPECT_EQ(wording::unrepresentable(0x1F600, Encoding::Big5),
        U(u"字符“\U0001F600”（U+1F600）无法用 Big5 编码发送，数据未发送！"));
    EXPECT_EQ(wording::unrepresentable(0x10FFFD, Encoding::Latin1),
        U(u"字符“\U0010FFFD”（U+10FFFD）无法用 ISO-8859-1 编码发送，数据未发送！"));
    EXPECT_EQ(wording::badEscape(u"\\q"), U(u"转义字符“\\q”无效，数据未发送！"));

    using text::EntryError;
    EXPECT_EQ(wording::entryRefusal(EntryError::OddDigitCount), U(u"数据输入格式错误！"));
    EXPECT_EQ(wording::entryRefusal(EntryError::NotHex), U(u"您输入了非 HEX 格式的数据，不能被发送！"));
    EXPECT_EQ(wording::entryRefusal(EntryError::Unrepresentable),
        U(u"数据中有所选编码无法发送的字符，数据未发送！"));
    EXPECT_EQ(wording::entryRefusal(EntryError::BadEscape), U(u"数据中有无效的转义字符，数据未发送！"));
    // EntryError::None yields no wording at all.
    EXPECT_TRUE(wording::entryRefusal(EntryError::None).isEmpty());
}

TEST(Wording, AQuickSendFileIsRefusedNamingTheLineAndTheProblem)
{
    using enum text::QuickSendProblem;
    const std::pair<text::QuickSendProblem, std::u16string_view> problems[] = {
        {NotUtf8, u"不是有效的 UTF-8 文本"},
        {MissingField, u"缺少字段"},
        {BadMode, u"方式应为 hex 或 ascii"},
        {BadEnding, u"换行应为 default、none、cr、lf 或 crlf"},
        {BadDelay, u"延时应为 0 到 3600000 之间的整数"},
        {EmptyName, u"名称为空"},
        {EmptyText, u"内容为空"},
        {BrokenName, u"名称不能含制表符或换行"},
        {BrokenText, u"内容不能含换行"},
    };
    for (const auto& [problem, words] : problems)
        EXPECT_EQ(wording::quickSendProblem(problem), U(words));
    EXPECT_TRUE(wording::quickSendProblem(None).isEmpty());
    // The import error puts the line number and the problem's words into one sentence.
    EXPECT_EQ(wording::quickSendImportError({12, MissingField}),
        U(u"快捷发送列表文件第 12 行有误：缺少字段，未导入任何内容。"));

    // The file's header explains it in the window's words and is read back
    // as a comment.
    const std::string file = text::formatQuickSendList({}, wording::quickSendFileHeader());
    // With no items the file holds only the header, so a clean parse with zero items shows that
    // every header line is skipped.
    EXPECT_TRUE(QString::fromStdString(file).startsWith(U(u"# 快捷发送列表：每行一项"))) << file;
    EXPECT_TRUE(file.ends_with("\n"));
    const text::QuickSendFile parsed = text::parseQuickSendList(file);
    EXPECT_FALSE(parsed.error);
    EXPECT_TRUE(parsed.items.empty());
}

TEST(Wording, TheListsNamesAndTheLogsNotes)
{
    EXPECT_EQ(wording::parityName(comm::Parity::Mark), U(u"标志校验"));
    // The 1.5 stop bits label stays in digits; the CrLf ending label puts a space between CR and
    // LF.
    EXPECT_EQ(wording::stopBitsName(comm::StopBits::OneAndHalf), QStringLiteral("1.5"));
    EXPECT_EQ(ui::choiceLabel(comm::FlowControl::None), U(u"无"));
    EXPECT_EQ(ui::choiceLabel(text::LineEnding::None), U(u"无"));
    EXPECT_EQ(ui::choiceLabel(text::LineEnding::CrLf), QStringLiteral("CR LF"));

    // A reference to the note formatters that the session's log uses.
    const session::LogNotes& notes = wording::logNotes();
    EXPECT_EQ(QString::fromStdString(notes.overrun(3)),
        U(u"※ 接收溢出：有数据在读取之前丢失（本次打开以来溢出 3 次）"));
    // A file name with %1 in it is kept as typed, not taken as a placeholder.
    EXPECT_EQ(QString::fromStdString(notes.fileSent("fw %1.bin", 4096)), U(u"文件 fw %1.bin（4096 字节）"));
    // Both end kinds carry the sent and total byte counts, here 5 of 9 and 0 of 9.
    EXPECT_EQ(QString::fromStdString(notes.fileSendEnded(session::FileSendEnd::Cancelled, 5, 9)),
        U(u"文件发送已取消（已发送 5 / 9 字节）"));
    EXPECT_EQ(QString::fromStdString(notes.fileSendEnded(session::FileSendEnd::ReadFailed, 0, 9)),
        U(u"文件发送失败（已发送 0 / 9 字节）"));
}

// Qt's own dialogs and buttons speak the window's language once start-up
// installed its translations.
TEST(Wording, QtsOwnButtonsSpeakChineseOnceTheTranslationsAreInstalled)
{
    // The English caption before installing holds only while no earlier test in the process has
    // installed a Qt translator.
    EXPECT_EQ(QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text(),
        QStringLiteral("Cancel"));
    QTranslator* translator = wording::installQtTranslations();
    // A null translator means the Qt Chinese translation files are missing on this machine.
    ASSERT_NE(translator, nullptr) << "qtbase_zh_CN is not installed (qt6-translations-l10n)";
    EXPECT_EQ(
        QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text(), U(u"取消"));
    // The translator is removed before it is deleted, so later tests see Qt's default wording and
    // no dangling translator.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

} // namespace
