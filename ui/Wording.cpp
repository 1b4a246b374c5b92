/*
 * Turns the program's errors, reports and states into the sentences the window shows, each passed
 * through Words::tr so that a loaded translation can replace the Chinese source text. Error
 * numbers become text through systemError or systemText. Port-open failures are worded first by
 * the step that failed, then by errno. Composite messages such as portOpenFailed and
 * reconnectGaveUpMessage wrap the narrower sentences. Sentences kept as plain char pointers are
 * marked with QT_TRANSLATE_NOOP and go through Words::tr only when used, and logNotes hands the
 * session one shared object that words its log notes.
 */
#include "Wording.h"

#include "Choices.h"

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>

namespace comdebug::ui::wording {
namespace {

// Passes the view's length explicitly, so the text need not end in a null.
QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Does the same for UTF-16 code units, the form that text::labelOf and escape sequences come in.
QString fromUnits(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The sentence for the errnos a file's reading or writing commonly meets;
// null for the rest.
const char* fileSystemSentence(int error)
{
    // Returns only the marked source text; systemError translates it when it builds the message.
    switch (error) {
    case ENOENT:
        return QT_TRANSLATE_NOOP("comdebug", "文件或文件夹不存在");
    case EACCES:
        return QT_TRANSLATE_NOOP("comdebug", "没有访问权限");
    case EPERM:
        return QT_TRANSLATE_NOOP("comdebug", "系统不允许这样操作");
    case ENOSPC:
        return QT_TRANSLATE_NOOP("comdebug", "磁盘空间已满");
    case EDQUOT:
        return QT_TRANSLATE_NOOP("comdebug", "已超出磁盘配额");
    case EROFS:
        return QT_TRANSLATE_NOOP("comdebug", "所在的磁盘是只读的");
    case EISDIR:
        return QT_TRANSLATE_NOOP("comdebug", "这是一个文件夹，不是文件");
    case ENOTDIR:
        return QT_TRANSLATE_NOOP("comdebug", "路径中有一项不是文件夹");
    case EEXIST:
        return QT_TRANSLATE_NOOP("comdebug", "文件已存在");
    case EIO:
        return QT_TRANSLATE_NOOP("comdebug", "磁盘或设备读写出错");
    case EMFILE:
        return QT_TRANSLATE_NOOP("comdebug", "本程序打开的文件太多");
    case ENFILE:
        return QT_TRANSLATE_NOOP("comdebug", "系统打开的文件太多");
    case ENAMETOOLONG:
        return QT_TRANSLATE_NOOP("comdebug", "文件名或路径太长");
    case ELOOP:
        return QT_TRANSLATE_NOOP("comdebug", "符号链接太多或形成了循环");
    case EBUSY:
        return QT_TRANSLATE_NOOP("comdebug", "文件或设备正被占用");
    case ENXIO:
    case ENODEV:
        return QT_TRANSLATE_NOOP("comdebug", "设备不存在");
    case EFBIG:
        return QT_TRANSLATE_NOOP("comdebug", "文件太大");
    case EINVAL:
        return QT_TRANSLATE_NOOP("comdebug", "不是可以这样读写的普通文件");
    case ENOMEM:
        return QT_TRANSLATE_NOOP("comdebug", "内存不足");
    case ESTALE:
        return QT_TRANSLATE_NOOP("comdebug", "网络文件已失效");
    case ETXTBSY:
        return QT_TRANSLATE_NOOP("comdebug", "文件正被执行");
    case EXDEV:
        return QT_TRANSLATE_NOOP("comdebug", "不能跨磁盘移动");
    // A null return makes systemError fall back to the system's own text alone.
    default:
        return nullptr;
    }
}

// Serves every count the wording shows: baud rates, data bits, byte counts and overruns are all
// widened to std::uint64_t before formatting.
QString number(std::uint64_t value)
{
    return QString::number(value);
}

} // namespace

QString systemText(int error)
{
    // strerror's text comes in the C library's locale encoding, hence fromLocal8Bit. It is not a
    // Words translation.
    return QString::fromLocal8Bit(std::strerror(error));
}

QString systemError(int error)
{
    // With ENOSPC, the result is the translated sentence followed by strerror's text inside the
    // brackets of the pattern. An errno outside the table, such as ETIMEDOUT, gives strerror's
    // text alone.
    const char* sentence = fileSystemSentence(error);
    if (sentence == nullptr)
        return systemText(error);
    // The bracket pattern also goes through tr, so a translation can change the brackets.
    return Words::tr("%1（%2）").arg(Words::tr(sentence), systemText(error));
}

QString openFailure(const comm::OpenError& error)
{
    using Step = comm::OpenError::Step;
    const QString path = QString::fromStdString(error.path);
    // Every step other than opening has its own sentence whatever the errno. Only None and Opening
    // fall through to the errno switch below.
    switch (error.step) {
    case Step::Naming:
        return Words::tr("没有这个串口：%1").arg(path);
    case Step::Checking:
        return Words::tr("无效的串口设置");
    case Step::Setting:
        return Words::tr("设备拒绝了串口设置：%1").arg(systemText(error.error));
    case Step::SettingRate:
        // For a rate of 3000000 refused with EINVAL, the rate is shown followed by strerror's text
        // for EINVAL.
        return Words::tr("设备不支持波特率 %1：%2").arg(number(error.baudRate), systemText(error.error));
    case Step::ReadingBack:
        return Words::tr("无法读回串口设置：%1").arg(systemText(error.error));
    case Step::Preparing:
        return Words::tr("无法打开串口：%1").arg(systemText(error.error));
    case Step::None:
    case Step::Opening:
        break;
    }
    // A failure in the open itself is worded by errno, and most of these sentences name the path.
    switch (error.error) {
    case ENOENT:
    case ENOTDIR:
        return Words::tr("设备不存在：%1").arg(path);
    case ENXIO:
    case ENODEV:
    case EIO:
        // All three errnos are worded as a device that is absent or unplugged.
        return Words::tr("设备不存在或已拔出：%1（没有硬件响应）").arg(path);
    case EACCES:
    case EPERM:
        return Words::tr("没有访问 %1 的权限。请把当前用户加入 dialout 组（sudo usermod -aG dialout $USER），"
                         "然后重新登录。")
            .arg(path);
    case EBUSY:
    // When the error lists the processes holding the device, they are named in place of the path;
    // with an empty list, the path is shown.
    case EWOULDBLOCK:
        return Words::tr("设备正被其他程序占用：%1")
            .arg(error.holders.empty() ? path : holders(error.holders));
    case EISDIR:
    case ENOTTY:
        return Words::tr("不是串行设备：%1").arg(path);
    default:
        return Words::tr("无法打开 %1：%2").arg(path, systemText(error.error));
    }
}

QString holders(const std::vector<comm::DeviceHolder>& holders)
{
    // Each holder becomes its name with its process id, and the parts are joined with a translated
    // separator. An empty list gives an empty string.
    QStringList named;
    for (const comm::DeviceHolder& holder : holders)
        named << Words::tr("%1（进程 %2）")
                     .arg(QString::fromStdString(holder.name), QString::number(holder.pid));
    return named.join(Words::tr("、"));
}

QString notTaken(const comm::SettingsReport& report)
{
    QStringList lines;
    // Each setting the device did not take adds one line naming the setting, the value asked and
    // the value kept. If all were taken, the result is empty.
    const auto line = [&lines](const char* what, const QString& asked, const QString& kept) {
        lines << Words::tr("%1：所选 %2，设备保持 %3").arg(Words::tr(what), asked, kept);
    };
    const comm::PortSettings& a = report.asked;
    const comm::PortSettings& k = report.kept;
    if (!report.baudRateTaken())
        line(QT_TRANSLATE_NOOP("comdebug", "波特率"), number(a.baudRate), number(k.baudRate));
    if (!report.dataBitsTaken())
        line(QT_TRANSLATE_NOOP("comdebug", "数据位"), number(a.dataBits), number(k.dataBits));
    if (!report.parityTaken())
        line(QT_TRANSLATE_NOOP("comdebug", "校验位"), parityName(a.parity), parityName(k.parity));
    if (!report.stopBitsTaken())
        line(QT_TRANSLATE_NOOP("comdebug", "停止位"), stopBitsName(a.stopBits), stopBitsName(k.stopBits));
    if (!report.flowControlTaken())
        line(QT_TRANSLATE_NOOP("comdebug", "流控"), choiceLabel(a.flowControl), choiceLabel(k.flowControl));
    // Joins the lines with '\n', leaving no trailing newline.
    return lines.join(QLatin1Char('\n'));
}

QString reconnectGaveUp(const session::Reconnect::GaveUp& why)
{
    using Kind = session::Reconnect::GaveUp::Kind;
    // NoReader falls through to the same sentence that threadFailed gives.
    switch (why.kind) {
    case Kind::OpenRefused:
        return openFailure(why.openError);
    case Kind::SettingsNotTaken:
        return notTaken(why.settings);
    case Kind::NoReader:
        break;
    }
    return Words::tr("创建线程失败！");
}

QString parityName(comm::Parity parity)
{
    switch (parity) {
    case comm::Parity::None:
        return Words::tr("无校验");
    case comm::Parity::Odd:
        return Words::tr("奇校验");
    case comm::Parity::Even:
        return Words::tr("偶校验");
    case comm::Parity::Mark:
        return Words::tr("标志校验");
    case comm::Parity::Space:
        return Words::tr("空格校验");
    }
    // Reached only when parity matches none of the enumerators, for example after a cast from a
    // stored integer.
    return QStringLiteral("?");
}

QString stopBitsName(comm::StopBits stopBits)
{
    switch (stopBits) {
    case comm::StopBits::One:
        return QStringLiteral("1");
    case comm::StopBits::OneAndHalf:
        return QStringLiteral("1.5");
    case comm::StopBits::Two:
        return QStringLiteral("2");
    }
    return QStringLiteral("?");
}

QString entryRefusal(text::EntryError error)
{
    switch (error) {
    case text::EntryError::None:
        break;
    case text::EntryError::OddDigitCount:
        return Words::tr("数据输入格式错误！");
    case text::EntryError::NotHex:
        return Words::tr("您输入了非 HEX 格式的数据，不能被发送！");
    case text::EntryError::Unrepresentable:
        return Words::tr("数据中有所选编码无法发送的字符，数据未发送！");
    case text::EntryError::BadEscape:
        return Words::tr("数据中有无效的转义字符，数据未发送！");
    }
    // None yields an empty string.
    return {};
}

QString unrepresentable(char32_t character, text::Encoding encoding)
{
    // Built by hand: a lone surrogate is named as it was typed.
    QString shown;
    // A character below 0x10000 goes in as one unit, lone surrogates included. A character above
    // is split into a surrogate pair.
    if (character < 0x10000) {
        shown += QChar(static_cast<char16_t>(character));
    } else {
        // For U+1F600, 0x1F600 − 0x10000 = 0xF600. Shifting right by 10 gives 0x3D, so the high
        // unit is 0xD83D, and the low ten bits 0x200 give 0xDE00.
        shown += QChar(static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10)));
        shown += QChar(static_cast<char16_t>(0xDC00 + ((character - 0x10000) & 0x3FF)));
    }
    // Upper-case hex, padded to at least four digits: U+00E9 shows as 00E9, and U+1F600 keeps its
    // five.
    const QString code = QString::number(static_cast<uint>(character), 16).toUpper().rightJustified(4, u'0');
    return Words::tr("字符“%1”（U+%2）无法用 %3 编码发送，数据未发送！")
        .arg(shown, code, fromUnits(text::labelOf(encoding)));
}

QString badEscape(std::u16string_view escape)
{
    return Words::tr("转义字符“%1”无效，数据未发送！").arg(fromUnits(escape));
}

QString quickSendProblem(text::QuickSendProblem problem)
{
    using Problem = text::QuickSendProblem;
    // None yields an empty string.
    switch (problem) {
    case Problem::None:
        break;
    case Problem::NotUtf8:
        return Words::tr("不是有效的 UTF-8 文本");
    case Problem::MissingField:
        return Words::tr("缺少字段");
    case Problem::BadMode:
        return Words::tr("方式应为 hex 或 ascii");
    case Problem::BadEnding:
        return Words::tr("换行应为 default、none、cr、lf 或 crlf");
    case Problem::BadDelay:
        // The bound comes from text::kMaxQuickSendDelayMs, so the wording follows the limit.
        return Words::tr("延时应为 0 到 %1 之间的整数").arg(text::kMaxQuickSendDelayMs);
    case Problem::EmptyName:
        return Words::tr("名称为空");
    case Problem::EmptyText:
        return Words::tr("内容为空");
    case Problem::BrokenName:
        return Words::tr("名称不能含制表符或换行");
    case Problem::BrokenText:
        return Words::tr("内容不能含换行");
    }
    return {};
}

QString quickSendImportError(const text::QuickSendFileError& error)
{
    return Words::tr("快捷发送列表文件第 %1 行有误：%2，未导入任何内容。")
        .arg(QString::number(error.line), quickSendProblem(error.problem));
}

// Returns UTF-8 through toStdString. Every line starts with # and ends with \n, so the header can
// be written as it stands before the entries.
std::string quickSendFileHeader()
{
    return comdebug::ui::Words::tr(
        "# 快捷发送列表：每行一项，字段之间用 TAB 分隔，依次为\n"
        "# 方式（hex 或 ascii）、换行（default 即按发送区的设置，或 none、cr、lf、crlf）、\n"
        "# 延时（整项发送时此项之后等待的毫秒数，0 到 %1）、名称、内容。\n"
        "# 内容在最后，其中可以有 TAB。空行和以 # 开头的行不读。\n")
        .arg(text::kMaxQuickSendDelayMs)
        .toStdString();
}

namespace {

// Implements session::LogNotes, so the session gets the wording of its log notes from here as
// UTF-8 std::strings.
class WindowNotes final : public session::LogNotes {
public:
    std::string overrun(std::uint64_t overruns) const override
    {
        return comdebug::ui::Words::tr("※ 接收溢出：有数据在读取之前丢失（本次打开以来溢出 %1 次）")
            .arg(number(overruns))
            .toStdString();
    }

    std::string fileSent(std::string_view name, std::uint64_t size) const override
    {
        return comdebug::ui::Words::tr("文件 %1（%2 字节）").arg(fromUtf8(name), number(size)).toStdString();
    }

    std::string fileSendEnded(
        session::FileSendEnd end, std::uint64_t sent, std::uint64_t total) const override
    {
        // Sending 512 of 2048 bytes gives "512 / 2048" in the sentence. Any end other than
        // Cancelled takes the failure wording.
        const QString amount = number(sent) + QStringLiteral(" / ") + number(total);
        return (end == session::FileSendEnd::Cancelled
                ? comdebug::ui::Words::tr("文件发送已取消（已发送 %1 字节）")
                : comdebug::ui::Words::tr("文件发送失败（已发送 %1 字节）"))
            .arg(amount)
            .toStdString();
    }
};

} // namespace

const session::LogNotes& logNotes()
{
    // A function-local static is built on the first call, with initialisation the language makes
    // thread-safe, and lives until the program ends, so the returned reference stays valid.
    static const WindowNotes notes;
    return notes;
}

QTranslator* installQtTranslations()
{
    // Without an application there is nothing to own the translator, so nothing is installed and
    // null is returned.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return nullptr;
    // The application owns the translator as its parent. If loading or installing fails, the
    // translator is deleted at once and null is returned.
    auto* translator = new QTranslator(application);
    // Loads qtbase_zh_CN from Qt's own translations folder, which words Qt's built-in dialog
    // texts.
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

QString windowTitle()
{
    return Words::tr("串口调试程序 V1.2 for Win9X/Me/NT/2000/XP/2003（Kestrune客户专用版）");
}

QString messageTitle()
{
    return Words::tr("串口调试程序");
}

QString openPortCaption()
{
    return Words::tr("打开串行口");
}

QString closePortCaption()
{
    return Words::tr("关闭串行口");
}

QString stopWaitingCaption()
{
    return Words::tr("停止等待");
}

QString stayOnTopCaption(bool on)
{
    // The caption is the state: checked, and as wide as it was.
    return on ? Words::tr("√窗口置顶　") : Words::tr("窗口置顶");
}

QString helpText()
{
    // The empty entries stand for blank lines, so they are left unmarked.
    const char* const lines[] = {
        QT_TRANSLATE_NOOP("comdebug", "数据发送输入方法："),
        "",
        QT_TRANSLATE_NOOP("comdebug", "HEX 方式：可一次发送多个数据，数据之间可用空格分开，也可以不加空格，"),
        QT_TRANSLATE_NOOP("comdebug", "　　　　　如输入“55 AA 00 FF”或“55aa00ff”是相同的发送数据。"),
        QT_TRANSLATE_NOOP("comdebug", "　　　　　注意如果发送 0-F 须在前补加“0”：00 01 02 …… 0f。"),
        "",
        QT_TRANSLATE_NOOP("comdebug", "ASCII 方式：以 ASCII 方式发送数据，如输入“123”即发送 31 32 33 数据。"),
    };
    QStringList text;
    for (const char* line : lines)
        text << (*line != '\0' ? Words::tr(line) : QString());
    // The lines are joined with "\r\n".
    return text.join(QStringLiteral("\r\n"));
}

QString portOpenFailed(const QString& port, const comm::OpenError& error)
{
    return Words::tr("端口 %1 打开失败！\n%2").arg(port, openFailure(error));
}

QString settingsNotTaken(const QString& port, const QString& notTaken)
{
    return Words::tr("端口 %1 未接受所选设置：\n%2").arg(port, notTaken);
}

QString threadFailed()
{
    return Words::tr("创建线程失败！");
}

QString portGone(const QString& port)
{
    return Words::tr("端口 %1 已断开！").arg(port);
}

QString portOutOfMemory(const QString& port)
{
    return Words::tr("端口 %1 已关闭：内存不足，无法再接收数据！\n已接收的数据仍在显示区中。").arg(port);
}

QString writeFailed(const QString& port, int error)
{
    return Words::tr("端口 %1 发送失败！\n系统报告：%2").arg(port, systemText(error));
}

QString noLinesToControl(const QString& port)
{
    return Words::tr("端口 %1 没有可控制的线路（如伪终端），此操作无效。").arg(port);
}

QString lineActionFailed(const QString& port, int error)
{
    return Words::tr("端口 %1 的线路操作失败：%2").arg(port, systemText(error));
}

QString notADevicePath(const QString& path)
{
    return Words::tr("设备“%1”无法添加：请输入设备的完整路径，如 /dev/ttyUSB0。").arg(path);
}

QString captureProblem(const capture::ReceiveLog::Problem& problem)
{
    const QString folder = QString::fromStdString(problem.folder);
    const QString reason = systemError(problem.error);
    // When reading is set, the sentence is about data that could not be read back; otherwise it is
    // about data that could not be stored. Both use systemError's wording.
    return problem.reading
        ? Words::tr("无法从缓存文件夹 %1 读回接收的数据（%2），这部分数据暂时无法显示！").arg(folder, reason)
        : Words::tr("无法在缓存文件夹 %1 中存放接收的数据（%2），接收的数据将全部保留在内存中。")
              .arg(folder, reason);
}

QString cannotWait(const QString& port, const session::Reconnect::WaitStart& start)
{
    // Only UnknownPort leaves out the errno. Every other kind reports start.error through
    // systemText.
    const QString why = start.kind == session::Reconnect::WaitStart::Kind::UnknownPort
        ? Words::tr("没有这个串口")
        : Words::tr("无法监视它所在的文件夹（%1）").arg(systemText(start.error));
    return Words::tr("端口 %1 已断开，无法等待它重新接入：\n%2").arg(port, why);
}

QString waitingNote(const QString& port)
{
    return Words::tr("※ 端口 %1 已断开，正在等待它重新接入……").arg(port);
}

QString backNote(const QString& port, const QString& back)
{
    // When the port came back under another name, the note shows both names.
    return back == port ? Words::tr("※ 端口 %1 已重新接入").arg(port)
                        : Words::tr("※ 端口 %1 已重新接入，现为 %2").arg(port, back);
}

QString stoppedWaitingNote(const QString& port)
{
    return Words::tr("※ 已停止等待端口 %1").arg(port);
}

QString reconnectGaveUpMessage(const QString& port, const session::Reconnect::GaveUp& why)
{
    return Words::tr("端口 %1 已重新接入，但无法按原设置打开，已停止等待：\n%2")
        .arg(port, reconnectGaveUp(why));
}

QString openPortFirst()
{
    return Words::tr("请先打开串行口！");
}

QString nothingToSend()
{
    return Words::tr("请输入发送的数据！");
}

QString quickSendBacklog()
{
    return Words::tr("待发送的数据过多，设备未及时接收，快捷发送已停止！");
}

QString fileNotSent(const QString& path, int error)
{
    // EBUSY here is worded as another file send still running, without the path or any system
    // text.
    if (error == EBUSY)
        return Words::tr("已有文件正在发送，请等它发送完毕或取消后再试。");
    return Words::tr("文件 %1 无法发送！\n系统报告：%2")
        .arg(QDir::toNativeSeparators(path), systemError(error));
}

namespace {

QString sentOfTotal(const session::FileProgress& progress)
{
    // Each chained arg call replaces the lowest-numbered marker still left, so sent fills %1 and
    // total fills %2.
    return Words::tr("已发送 %1 / %2 字节").arg(progress.sent).arg(progress.total);
}

} // namespace

QString fileSendResult(session::FileSendEnd end, const QString& name, const session::FileProgress& progress)
{
    switch (end) {
    case session::FileSendEnd::Done:
        return Words::tr("%1 发送完毕（%2 字节）").arg(name, QString::number(progress.total));
    case session::FileSendEnd::Cancelled:
        return Words::tr("已取消：") + sentOfTotal(progress);
    case session::FileSendEnd::ReadFailed:
        return Words::tr("读取失败：") + sentOfTotal(progress);
    // WriteFailed and PortClosed both take the generic stopped wording below.
    case session::FileSendEnd::WriteFailed: // the session's own report tells why
    case session::FileSendEnd::PortClosed:
        break;
    }
    return Words::tr("已停止：") + sentOfTotal(progress);
}

QString fileReadFailed(const QString& name, const session::FileProgress& progress, int error)
{
    return Words::tr("文件 %1 读取失败，发送已停止（%2）！\n系统报告：%3")
        .arg(name, sentOfTotal(progress),
            error == ENODATA ? Words::tr("文件在发送中变短了") : systemError(error));
}

QString sendAdditions(text::LineEnding ending, text::Checksum checksum, bool keepSpaces, bool escapes)
{
    // Only the additions in use are listed, in a fixed order. With none, the result is an empty
    // string.
    QStringList on;
    if (ending != text::LineEnding::None)
        on << choiceLabel(ending);
    if (checksum != text::Checksum::None)
        on << choiceLabel(checksum);
    if (keepSpaces)
        on << Words::tr("保留空格");
    if (escapes)
        on << Words::tr("转义字符");
    return on.join(Words::tr("、"));
}

QString additionsNote(const QString& additions)
{
    return Words::tr("※ 发送时附加：%1").arg(additions);
}

QString noAdditionsNote()
{
    return Words::tr("※ 发送时不附加任何内容");
}

QString additionsTip(const QString& additions)
{
    return Words::tr("发送时附加：%1").arg(additions);
}

} // namespace comdebug::ui::wording
