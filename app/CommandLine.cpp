#include "CommandLine.h"

#include "Application.h"
#include "ClientPage.h"
#include "HostName.h"
#include "Main.h"
#include "RelayPage.h"
#include "ServerPage.h"
#include "SocketAddress.h"
#include "TypedAddress.h"
#include "UdpPage.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int badUsageExitCode = 2;

const QString listenName = QStringLiteral("listen");
const QString connectName = QStringLiteral("connect");
const QString echoName = QStringLiteral("echo");
const QString udpName = QStringLiteral("udp");
const QString relayName = QStringLiteral("relay");
const QString relayDelayName = QStringLiteral("relay-delay");
const QString relayRateName = QStringLiteral("relay-rate");

// Thrown inside this file only, to end reading at the first bad value.
struct UsageError
{
    QString chinese;
    QString english;
};

void printError(const QString &line)
{
    const QString text = QCoreApplication::applicationName() + QStringLiteral(": ") + line + u'\n';
    std::fputs(text.toLocal8Bit().constData(), stderr);
}

void reportUsageError(const UsageError &error)
{
    if (!error.chinese.isEmpty())
        printError(error.chinese);
    printError(error.english);
    printError(
        QStringLiteral("用法见 \"%1 --help\"。See \"%1 --help\" for usage.").arg(QCoreApplication::applicationName()));
}

// Strict here, though the port fields take any integer the run-time
// conversion reads: a typing slip in a script should stop the start, not
// listen on some other port.
quint16 portOf(const QString &option, const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,5}$"));
    if (decimal.match(text).hasMatch()) {
        const int port = text.toInt();
        if (port >= 1 && port <= 65535)
            return quint16(port);
    }
    throw UsageError{
        QStringLiteral("%1 的端口号 \"%2\" 无效，应为 1 到 65535 之间的十进制数。").arg(option, text),
        QStringLiteral("invalid port \"%2\" for %1: expected a decimal number from 1 to 65535.").arg(option, text)};
}

/* As strict as portOf(), but 0 is a port here: a UDP page bound to a port
   the system picks still answers whoever it sends to, and the port shows
   in its field. */
quint16 udpPortOf(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,5}$"));
    if (decimal.match(text).hasMatch() && text.toInt() <= 65535)
        return quint16(text.toInt());
    throw UsageError{
        QStringLiteral("--udp 的端口号 \"%1\" 无效，应为 0 到 65535 之间的十进制数（0 表示由系统选择）。").arg(text),
        QStringLiteral("invalid port \"%1\" for --udp: expected a decimal number from 0 to 65535 (0: the system "
                       "picks one).")
            .arg(text)};
}

UsageError withoutPort(const QString &target)
{
    return UsageError{
        QStringLiteral("--connect 需要 地址:端口，例如 192.168.1.10:1024 或 [::1]:5000，而不是 \"%1\"。").arg(target),
        QStringLiteral("--connect expects ADDRESS:PORT such as 192.168.1.10:1024 or [::1]:5000, not \"%1\".")
            .arg(target)};
}

UsageError withoutAddress(const QString &target)
{
    return UsageError{
        QStringLiteral("--connect 的 \"%1\" 没有地址：端口前应是 IPv4 地址、方括号中的 IPv6 地址或主机名。")
            .arg(target),
        QStringLiteral("no address in \"%1\" for --connect: expected a dotted IPv4 address, an IPv6 address in "
                       "brackets or a host name before the port.")
            .arg(target)};
}

bool isIPv6(const QString &text)
{
    // Dotted IPv4 text has no colon, and IPv6 text always has one.
    return text.contains(u':') && SocketAddress::parseHost(text).has_value();
}

// Only the text is checked here: the client page looks a name up itself,
// without holding up the window. As strict as portOf(): a typing slip in a
// script should stop the start, not try some other host.
ConnectTarget connectTargetOf(const QString &target)
{
    QString host;
    QString port;
    if (target.startsWith(u'[')) {
        const qsizetype close = target.indexOf(u']');
        if (close < 0)
            throw UsageError{
                QStringLiteral("--connect 的 \"%1\" 缺少与 \"[\" 配对的 \"]\"，IPv6 地址应写成 [::1]:5000 这样。")
                    .arg(target),
                QStringLiteral("missing \"]\" in \"%1\" for --connect: write an IPv6 address as [::1]:5000.")
                    .arg(target)};
        if (target.mid(close + 1, 1) != QLatin1String(":"))
            throw withoutPort(target);
        // Handed to the page without its brackets, as the address alone.
        host = target.mid(1, close - 1);
        port = target.mid(close + 2);
        if (host.isEmpty())
            throw withoutAddress(target);
        if (!isIPv6(host))
            throw UsageError{
                QStringLiteral("--connect 的方括号中 \"%1\" 不是 IPv6 地址；IPv4 地址和主机名不加方括号。").arg(host),
                QStringLiteral("invalid IPv6 address \"%1\" in brackets for --connect: a dotted IPv4 address or a host "
                               "name goes without brackets.")
                    .arg(host)};
    } else {
        const qsizetype colon = target.lastIndexOf(u':');
        if (colon < 0)
            throw withoutPort(target);
        host = target.left(colon);
        port = target.mid(colon + 1);
        if (host.isEmpty())
            throw withoutAddress(target);
        if (host.contains(u':'))
            throw UsageError{
                QStringLiteral("--connect 的 \"%1\" 中冒号太多：IPv6 地址须写在方括号中，例如 [::1]:5000，"
                               "才能与端口分开。")
                    .arg(target),
                QStringLiteral("too many colons in \"%1\" for --connect: an IPv6 address needs brackets, such as "
                               "[::1]:5000, to tell it from the port.")
                    .arg(target)};
        // IPv4 in inet_addr's forms too (127.1), as the client page takes it.
        const std::optional<SocketAddress> typed = TypedAddressOf(host, 0);
        if (!(typed && typed->isIPv4()) && !IsHostName(host))
            throw UsageError{
                QStringLiteral("--connect 的地址 \"%1\" 既不是点分十进制的 IPv4 地址（例如 192.168.1.10），"
                               "也不是有效的主机名（例如 iot.example.com）。")
                    .arg(host),
                QStringLiteral("invalid address \"%1\" for --connect: neither a dotted IPv4 address such as "
                               "192.168.1.10 nor a valid host name such as iot.example.com.")
                    .arg(host)};
    }
    return ConnectTarget{host, portOf(QStringLiteral("--connect"), port)};
}

// LOCALPORT:HOST:PORT, the target written as --connect takes it.
std::pair<quint16, ConnectTarget> relayOf(const QString &value)
{
    const qsizetype colon = value.indexOf(u':');
    if (colon < 0)
        throw UsageError{
            QStringLiteral(
                "--relay 需要 本地端口:地址:端口，例如 5000:192.168.1.10:1024 或 5000:[::1]:1024，而不是 \"%1\"。")
                .arg(value),
            QStringLiteral("--relay expects LOCALPORT:HOST:PORT such as 5000:192.168.1.10:1024 or 5000:[::1]:1024, "
                           "not \"%1\".")
                .arg(value)};
    const quint16 local = portOf(QStringLiteral("--relay"), value.left(colon));
    try {
        return {local, connectTargetOf(value.mid(colon + 1))};
    } catch (UsageError &error) {
        // The target's rules are --connect's, and so are its messages but for the option's name.
        error.chinese.replace(QStringLiteral("--connect"), QStringLiteral("--relay"));
        error.english.replace(QStringLiteral("--connect"), QStringLiteral("--relay"));
        throw;
    }
}

// A decimal number from 0 to most, as strict as portOf().
qint64 boundedOf(const QString &option, const QString &text, qint64 most, const QString &unit)
{
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,10}$"));
    if (decimal.match(text).hasMatch() && text.toLongLong() <= most)
        return text.toLongLong();
    throw UsageError{QStringLiteral("%1 的值 \"%2\" 无效，应为 0 到 %3 之间的十进制数（%4）。")
                         .arg(option, text, QString::number(most), unit),
                     QStringLiteral("invalid value \"%2\" for %1: expected a decimal number from 0 to %3.")
                         .arg(option, text, QString::number(most))};
}

QString singleValue(const QCommandLineParser &parser, const QString &name)
{
    const QStringList values = parser.values(name);
    if (values.size() > 1)
        throw UsageError{QStringLiteral("--%1 只能给出一次。").arg(name),
                         QStringLiteral("--%1 may be given only once.").arg(name)};
    return values.constFirst();
}

StartOptions optionsOf(const QCommandLineParser &parser)
{
    const QStringList extra = parser.positionalArguments();
    if (!extra.isEmpty())
        throw UsageError{QStringLiteral("多余的参数 \"%1\"。").arg(extra.constFirst()),
                         QStringLiteral("unexpected argument \"%1\".").arg(extra.constFirst())};

    StartOptions options;
    if (parser.isSet(listenName))
        options.listenPort = portOf(QStringLiteral("--listen"), singleValue(parser, listenName));
    if (parser.isSet(connectName))
        options.connectTo = connectTargetOf(singleValue(parser, connectName));
    if (parser.isSet(udpName))
        options.udpPort = udpPortOf(singleValue(parser, udpName));
    options.echo = parser.isSet(echoName);
    if (parser.isSet(relayName)) {
        const auto [local, target] = relayOf(singleValue(parser, relayName));
        options.relayPort = local;
        options.relayTarget = target;
    }
    if (parser.isSet(relayDelayName))
        options.relayDelayMs = int(boundedOf(QStringLiteral("--relay-delay"), singleValue(parser, relayDelayName),
                                             RelayShaping::LongestDelayMs, QStringLiteral("毫秒")));
    if (parser.isSet(relayRateName))
        options.relayRate = boundedOf(QStringLiteral("--relay-rate"), singleValue(parser, relayRateName), 1000000000,
                                      QStringLiteral("字节/秒，0 表示不限"));
    return options;
}

// The options that QCoreApplication, QGuiApplication, QApplication and the
// xcb platform plugin of Qt 6 take off the command line for themselves, with
// one dash or two (as Qt 6.4 does, tried one by one): the program must leave
// them alone rather than call them unknown.
struct QtOption
{
    QLatin1String name;
    // The next argument is its value.
    bool takesValue;
    // Its value may also follow '=' in the same argument.
    bool takesValueAfterEquals;
};
constexpr QtOption qtOptions[] = {
    {QLatin1String("platform"), true, false},
    {QLatin1String("platformpluginpath"), true, false},
    {QLatin1String("platformtheme"), true, false},
    {QLatin1String("plugin"), true, false},
    {QLatin1String("qwindowgeometry"), true, false},
    {QLatin1String("qwindowtitle"), true, false},
    {QLatin1String("qwindowicon"), true, false},
    {QLatin1String("geometry"), true, false},
    {QLatin1String("title"), true, false},
    {QLatin1String("icon"), true, false},
    {QLatin1String("display"), true, false},
    {QLatin1String("name"), true, false},
    {QLatin1String("visual"), true, false},
    {QLatin1String("session"), true, false},
    {QLatin1String("style"), true, true},
    {QLatin1String("stylesheet"), true, true},
    {QLatin1String("qmljsdebugger"), true, true},
    {QLatin1String("reverse"), false, false},
    {QLatin1String("testability"), false, false},
    {QLatin1String("widgetcount"), false, false},
    {QLatin1String("nograb"), false, false},
    {QLatin1String("dograb"), false, false},
    {QLatin1String("qdevel"), false, false},
    {QLatin1String("qdebug"), false, false},
};

enum class TakenByQt {
    No,
    Alone,
    WithNext
};

TakenByQt takenByQt(const QStringList &arguments, qsizetype i)
{
    QStringView name(arguments[i]);
    if (!name.startsWith(u'-'))
        return TakenByQt::No;
    name = name.mid(name.startsWith(QLatin1String("--")) ? 2 : 1);
    for (const QtOption &option : qtOptions) {
        if (name == option.name) {
            if (!option.takesValue)
                return TakenByQt::Alone;
            // Qt leaves one without its value, and so the program reports it.
            return i + 1 < arguments.size() ? TakenByQt::WithNext : TakenByQt::No;
        }
        if (option.takesValueAfterEquals && name.startsWith(option.name)
            && name.mid(option.name.size()).startsWith(u'='))
            return TakenByQt::Alone;
    }
    return TakenByQt::No;
}

QStringList withoutQtOptions(const QStringList &arguments)
{
    QStringList left = arguments.mid(0, 1);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        switch (takenByQt(arguments, i)) {
        case TakenByQt::No:
            left.append(arguments[i]);
            break;
        case TakenByQt::Alone:
            break;
        case TakenByQt::WithNext:
            ++i;
            break;
        }
    }
    return left;
}

// --help-all, unlike --help, lists Qt's options too.
bool listsQtOptions(int argc, char *argv[])
{
    return std::any_of(argv + 1, argv + argc,
                       [](const char *argument) { return std::strcmp(argument, "--help-all") == 0; });
}

char platformOption[] = "-platform";
char offscreenPlatform[] = "offscreen";

CommandLine readArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("KestrovaGPRS测试：手动测试 TCP 连接的服务器和客户端，以及 UDP。不带选项时照常启动。\n"
                       "Kestrova: a TCP server and client, and a UDP page, for testing links by hand. "
                       "Without options it starts as usual."));
    parser.addOptions({
        {listenName,
         QStringLiteral("启动后在“TCP服务器”页侦听端口 PORT，如同输入端口号后点击“侦听”。\n"
                        "Listen on PORT at start-up, as if typed into the server page and \"侦听\" clicked."),
         QStringLiteral("PORT")},
        {connectName,
         QStringLiteral("启动后显示“TCP客户端”页并连接到 ADDRESS 的端口 PORT；ADDRESS 可以是点分十进制的 IPv4 "
                        "地址、写在方括号中的 IPv6 地址（如 [::1]）或主机名。\n"
                        "Show the client page and connect to ADDRESS and PORT at start-up; ADDRESS is a dotted IPv4 "
                        "address, an IPv6 address in brackets (such as [::1]) or a host name."),
         QStringLiteral("ADDRESS:PORT")},
        {udpName,
         QStringLiteral("启动后显示“UDP”页并绑定本地端口 PORT，如同输入端口后点击“绑定”；0 表示由系统选择端口。\n"
                        "Show the UDP page and bind PORT at start-up, as if typed into its 本地端口 and \"绑定\" "
                        "clicked; 0 binds a port the system picks."),
         QStringLiteral("PORT")},
        {echoName,
         QStringLiteral("勾选“收到数据后回送收到的数据”和“收到数据后回送给发送方”。\n"
                        "Tick \"收到数据后回送收到的数据\" and \"收到数据后回送给发送方\": the server page and the UDP "
                        "page send everything back to its sender.")},
        {relayName,
         QStringLiteral("启动后显示“转发”页，在本地端口 LOCALPORT 接受设备，并把每个设备转发到 HOST 的端口 PORT；"
                        "IPv6 地址写在方括号中。\n"
                        "Show the relay page at start-up, take devices on LOCALPORT and forward each to HOST and "
                        "PORT; an IPv6 address goes in brackets."),
         QStringLiteral("LOCALPORT:HOST:PORT")},
        {relayDelayName,
         QStringLiteral("转发的两个方向都延迟 MS 毫秒（0 到 60000）。\n"
                        "Delay both directions of the relay by MS milliseconds (0 to 60000)."),
         QStringLiteral("MS")},
        {relayRateName,
         QStringLiteral("转发的两个方向都限速为每秒 BYTES 字节（0 表示不限）。\n"
                        "Limit both directions of the relay to BYTES bytes a second (0: no limit)."),
         QStringLiteral("BYTES")},
    });
    parser.addHelpOption();
    parser.addVersionOption();

    CommandLine result;
    try {
        if (!parser.parse(arguments))
            throw UsageError{QString(), parser.errorText()};
        result.options = optionsOf(parser);
    } catch (const UsageError &error) {
        reportUsageError(error);
        result.exitCode = badUsageExitCode;
        return result;
    }
    // The arguments are known good now, so this only acts on --help,
    // --help-all and --version: print and end with code 0.
    parser.process(arguments);
    return result;
}

} // namespace

CommandLine ReadCommandLine(int argc, char *argv[])
{
    // The application objects may take arguments away: they get a copy.
    std::vector<char *> arguments(argv, argv + argc);
    // Only a QApplication lists its own options and its platform plugin's;
    // printing is all it does, so it needs no display.
    const bool qtOptionsListed = listsQtOptions(argc, argv);
    if (qtOptionsListed) {
        arguments.push_back(platformOption);
        arguments.push_back(offscreenPlatform);
    }
    int count = static_cast<int>(arguments.size());
    // Ended by a null pointer, as main() receives them.
    arguments.push_back(nullptr);
    std::unique_ptr<QCoreApplication> reader;
    if (qtOptionsListed)
        reader = std::make_unique<QApplication>(count, arguments.data());
    else
        reader = std::make_unique<QCoreApplication>(count, arguments.data());
    // Qt's own messages (usage, unknown options) in Chinese as well.
    InstallQtChinese();
    return readArguments(withoutQtOptions(QCoreApplication::arguments()));
}

void ApplyStartOptions(const StartOptions &options, QWidget &window)
{
    auto *frmMain = qobject_cast<TFrmMain *>(&window);
    if (!frmMain)
        qFatal("the start options apply to the window that CreateMainWindow makes");
    // Ticked first, so that a client connecting the moment the server
    // listens is already answered.
    if (options.echo) {
        frmMain->serverPage().setEcho(true);
        frmMain->udpPage().setEcho(true);
    }
    if (options.listenPort)
        frmMain->serverPage().listen(*options.listenPort);
    if (options.connectTo) {
        frmMain->showClientPage();
        frmMain->clientPage().connectTo(options.connectTo->host, options.connectTo->port);
    }
    // Shown last: with --connect too, the UDP page is the one in front.
    if (options.udpPort) {
        frmMain->showUdpPage();
        frmMain->udpPage().bind(*options.udpPort);
    }
    // The link's settings first, so that the first pair already has them.
    for (const RelayDirection direction : {RelayDirection::ToServer, RelayDirection::ToDevice}) {
        if (options.relayDelayMs)
            frmMain->relayPage().setDelay(direction, *options.relayDelayMs);
        if (options.relayRate)
            frmMain->relayPage().setRate(direction, *options.relayRate);
    }
    if (options.relayPort && options.relayTarget) {
        frmMain->showRelayPage();
        frmMain->relayPage().startRelay(*options.relayPort, options.relayTarget->host, options.relayTarget->port);
    }
}
