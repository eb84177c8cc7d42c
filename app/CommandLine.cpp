/*
 * Turns the program's arguments into StartOptions and later carries these out on the main window.
 * ReadCommandLine() lets a short-lived Qt application object read the arguments, drops those that
 * Qt takes for itself and passes the rest to readArguments(), where optionsOf() checks the values
 * option by option. The first bad value throws a UsageError, which ends the reading and becomes a
 * message on stderr and exit code 2. ApplyStartOptions() needs the finished window and goes
 * through its pages in a fixed order, with settings in place before whatever is to use them.
 */
#include "CommandLine.h"

#include "Application.h"
#include "ClientPage.h"
#include "HostName.h"
#include "Main.h"
#include "RelayPage.h"
#include "SerialPage.h"
#include "ServerPage.h"
#include "SocketAddress.h"
#include "TlsContext.h"
#include "TlsPage.h"
#include "TypedAddress.h"
#include "UdpPage.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Differs from the 0 with which --help and --version end, so a script can tell a refused command
// line from a printed answer.
constexpr int badUsageExitCode = 2;

// Names without their dashes, as QCommandLineParser wants them. singleValue() and readablePath()
// take them in this form and add the dashes in their messages; portOf() and boundedOf() are given
// the option with its dashes already on.
const QString listenName = QStringLiteral("listen");
const QString connectName = QStringLiteral("connect");
const QString echoName = QStringLiteral("echo");
const QString udpName = QStringLiteral("udp");
const QString tlsName = QStringLiteral("tls");
const QString certName = QStringLiteral("cert");
const QString keyName = QStringLiteral("key");
const QString caName = QStringLiteral("ca");
const QString sniName = QStringLiteral("sni");
const QString alpnName = QStringLiteral("alpn");
const QString tlsVersionName = QStringLiteral("tls-version");
const QString insecureName = QStringLiteral("insecure");
const QString serialName = QStringLiteral("serial");
const QString relayName = QStringLiteral("relay");
const QString relayDelayName = QStringLiteral("relay-delay");
const QString relayRateName = QStringLiteral("relay-rate");

// Thrown inside this file only, to end reading at the first bad value.
struct UsageError
{
    // Empty for an error that the parser found itself: Qt supplies that text ready made, so it
    // travels in english alone and reportUsageError() prints one line instead of two.
    QString chinese;
    QString english;
};

void printError(const QString &line)
{
    const QString text = QCoreApplication::applicationName() + QStringLiteral(": ") + line + u'\n';
    // The byte array is a temporary that lives until the end of this statement, long enough for
    // fputs() to read through its constData().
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
    // Five digits at most keep toInt() from overflowing, and the range check below then refuses 0
    // and 65536 to 99999. Signs and spaces in front do not match, while leading zeros do: "00080"
    // is port 80.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,5}$"));
    if (decimal.match(text).hasMatch()) {
        const int port = text.toInt();
        if (port >= 1 && port <= 65535)
            return quint16(port);
    }
    // A single arg() call fills both places in one pass, so a percent sign and digit in the typed
    // text are not taken for a place still to be filled.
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
    // No sign can match, so only the upper end is left to check: "0" and "65535" pass, "65536"
    // matches the pattern but is refused here.
    if (decimal.match(text).hasMatch() && text.toInt() <= 65535)
        return quint16(text.toInt());
    throw UsageError{
        QStringLiteral("--udp 的端口号 \"%1\" 无效，应为 0 到 65535 之间的十进制数（0 表示由系统选择）。").arg(text),
        QStringLiteral("invalid port \"%1\" for --udp: expected a decimal number from 0 to 65535 (0: the system "
                       "picks one).")
            .arg(text)};
}

// Built here but thrown by connectTargetOf(), whose bracketed and plain forms can both lack the
// port: "[::1]" and "localhost" get the same message.
UsageError withoutPort(const QString &target)
{
    return UsageError{
        QStringLiteral("--connect 需要 地址:端口，例如 192.168.1.10:1024 或 [::1]:5000，而不是 \"%1\"。").arg(target),
        QStringLiteral("--connect expects ADDRESS:PORT such as 192.168.1.10:1024 or [::1]:5000, not \"%1\".")
            .arg(target)};
}

// Shared in the same way by both forms: "[]:5000" and ":5000" each leave an empty host.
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
        // mid() gives an empty string at the end of the text, so "[::1]" with nothing after it
        // fails this test just as "[::1]5000" does, without a separate check of the length.
        if (target.mid(close + 1, 1) != QLatin1String(":"))
            throw withoutPort(target);
        // Handed to the page without its brackets, as the address alone.
        host = target.mid(1, close - 1);
        // In "[::1]:5000" the bracket closes at index 4: the host is mid(1, 3), "::1", and the
        // port is mid(6), "5000".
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
        // The last colon, so that IPv6 text without brackets is recognised as such: "::1:5000"
        // splits into "::1" and "5000", and the colon left in the host brings the message about
        // brackets. Split at the first colon, it would be reported as having no address.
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
        // Either reading is enough: text that does not parse as IPv4 may still be a host name. The
        // port 0 given to TypedAddressOf() is a filler, since the result serves only this test and
        // the host goes on as text.
        if (!(typed && typed->isIPv4()) && !IsHostName(host))
            throw UsageError{
                QStringLiteral("--connect 的地址 \"%1\" 既不是点分十进制的 IPv4 地址（例如 192.168.1.10），"
                               "也不是有效的主机名（例如 iot.example.com）。")
                    .arg(host),
                QStringLiteral("invalid address \"%1\" for --connect: neither a dotted IPv4 address such as "
                               "192.168.1.10 nor a valid host name such as iot.example.com.")
                    .arg(host)};
    }
    // The port comes last, so a target wrong in both parts is reported for its address. An empty
    // port, as in "localhost:", gets this far and is refused by portOf(), whose pattern needs a
    // digit.
    return ConnectTarget{host, portOf(QStringLiteral("--connect"), port)};
}

/* PATH[:BAUD[:FRAMING]]: a path holds no colon on the systems the page
   runs on, so the first colon ends it. BAUD is decimal, FRAMING as
   SerialSettings writes it (8N1, 7E2, 8N1.5). */
SerialTarget serialTargetOf(const QString &target)
{
    // split() returns at least one part even for an empty value, so at(0) is there. The settings
    // start as the defaults of SerialSettings, and only the fields that were given replace them.
    const QStringList parts = target.split(u':');
    SerialTarget serial{parts.at(0), {}};
    // "/dev/ttyUSB0:115200:8N1" makes exactly three parts; a fourth means a colon too many, and it
    // is refused rather than dropped.
    if (serial.path.isEmpty() || parts.size() > 3)
        throw UsageError{
            QStringLiteral("--serial 需要 路径[:波特率[:帧格式]]，例如 /dev/ttyUSB0:115200:8N1，而不是 \"%1\"。")
                .arg(target),
            QStringLiteral("--serial expects PATH[:BAUD[:FRAMING]] such as /dev/ttyUSB0:115200:8N1, not \"%1\".")
                .arg(target)};
    if (parts.size() > 1) {
        // Nine digits stay below the largest 32-bit int, 2147483647, so toInt() cannot overflow.
        // The pattern needs at least one digit, so the baud rate cannot be skipped to reach the
        // framing: "/dev/ttyUSB0::7E2" is refused.
        static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,9}$"));
        const QString baud = parts.at(1);
        // Zero is tested by value and not by pattern, which catches "000" as well as "0".
        if (!decimal.match(baud).hasMatch() || baud.toInt() == 0)
            throw UsageError{
                QStringLiteral("--serial 的波特率 \"%1\" 无效，应为正的十进制数，例如 115200。").arg(baud),
                QStringLiteral("invalid baud rate \"%1\" for --serial: expected a positive decimal number such as "
                               "115200.")
                    .arg(baud)};
        serial.settings.baudRate = baud.toInt();
    }
    if (parts.size() > 2) {
        // The settings handed over already carry the baud rate, and the result replaces them as a
        // whole further down. The baud rate therefore has to be read before the framing.
        const std::optional<SerialSettings> framed = WithFraming(serial.settings, parts.at(2));
        if (!framed)
            throw UsageError{
                QStringLiteral(
                    "--serial 的帧格式 \"%1\" 无效，应为数据位 5–8、校验 N/O/E/M/S、停止位 1/1.5/2，例如 8N1。")
                    .arg(parts.at(2)),
                QStringLiteral("invalid framing \"%1\" for --serial: expected data bits 5-8, parity N, O, E, M or S "
                               "and stop bits 1, 1.5 or 2, such as 8N1.")
                    .arg(parts.at(2))};
        serial.settings = *framed;
    }
    return serial;
}

// LOCALPORT:HOST:PORT, the target written as --connect takes it.
std::pair<quint16, ConnectTarget> relayOf(const QString &value)
{
    // The first colon here, where connectTargetOf() takes the last: the local port holds none, but
    // the target may hold several. "5000:[::1]:1024" splits into "5000" and "[::1]:1024".
    const qsizetype colon = value.indexOf(u':');
    if (colon < 0)
        throw UsageError{
            QStringLiteral(
                "--relay 需要 本地端口:地址:端口，例如 5000:192.168.1.10:1024 或 5000:[::1]:1024，而不是 \"%1\"。")
                .arg(value),
            QStringLiteral("--relay expects LOCALPORT:HOST:PORT such as 5000:192.168.1.10:1024 or 5000:[::1]:1024, "
                           "not \"%1\".")
                .arg(value)};
    // Outside the try block because this message names --relay from the start; only errors about
    // the target need their option's name changed.
    const quint16 local = portOf(QStringLiteral("--relay"), value.left(colon));
    try {
        return {local, connectTargetOf(value.mid(colon + 1))};
    } catch (UsageError &error) {
        // The target's rules are --connect's, and so are its messages but for the option's name.
        error.chinese.replace(QStringLiteral("--connect"), QStringLiteral("--relay"));
        error.english.replace(QStringLiteral("--connect"), QStringLiteral("--relay"));
        // Passes on the same exception object. As it was caught by reference and not by value, the
        // texts changed above are the ones that readArguments() reports.
        throw;
    }
}

// A decimal number from 0 to most, as strict as portOf().
qint64 boundedOf(const QString &option, const QString &text, qint64 most, const QString &unit)
{
    // Ten digits reach up to 9999999999, too much for a 32-bit int, hence toLongLong() here and in
    // the comparison. The highest limit asked for in this file, 1000000000, has ten digits itself,
    // so a shorter pattern would refuse it.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,10}$"));
    if (decimal.match(text).hasMatch() && text.toLongLong() <= most)
        return text.toLongLong();
    // The unit appears in the Chinese text only; the English one has no place for it.
    throw UsageError{QStringLiteral("%1 的值 \"%2\" 无效，应为 0 到 %3 之间的十进制数（%4）。")
                         .arg(option, text, QString::number(most), unit),
                     QStringLiteral("invalid value \"%2\" for %1: expected a decimal number from 0 to %3.")
                         .arg(option, text, QString::number(most))};
}

// Call this only once isSet(name) is true, and only for an option that takes a value: constFirst()
// needs a list that is not empty.
QString singleValue(const QCommandLineParser &parser, const QString &name)
{
    // values() collects every occurrence, while the parser's value() would quietly return the last
    // one. With "--listen 5000 --listen 6000" the start is refused instead of one port being
    // dropped unseen.
    const QStringList values = parser.values(name);
    if (values.size() > 1)
        throw UsageError{QStringLiteral("--%1 只能给出一次。").arg(name),
                         QStringLiteral("--%1 may be given only once.").arg(name)};
    return values.constFirst();
}

// A file the TLS settings name: there and readable now, so that a typing
// slip stops the start rather than the first connection.
QString readablePath(const QString &option, const QString &path, bool folderToo)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw UsageError{QStringLiteral("--%1 的文件 \"%2\" 不存在。").arg(option, path),
                         QStringLiteral("no such file \"%2\" for --%1.").arg(option, path)};
    // Only regular files pass, or folders too where folderToo allows them; something that exists
    // but is neither, such as a pipe, gets this message even when it could be read.
    if (!(info.isFile() || (folderToo && info.isDir())) || !info.isReadable())
        throw UsageError{QStringLiteral("--%1 的文件 \"%2\" 无法读取。").arg(option, path),
                         QStringLiteral("cannot read \"%2\" for --%1.").arg(option, path)};
    // Absolute, so that the settings go on naming the same file should the working directory
    // change before the file is opened again.
    return info.absoluteFilePath();
}

// The settings are made into a context for each end they are for, as the
// page will: a key that does not match its certificate, a bad ALPN list,
// stop the start here. An encrypted key is left for the page to ask about.
void checkTlsSettings(const TlsSettings &settings, TlsRole role)
{
    // The context is made only to see whether it can be: nothing keeps it, and the settings alone
    // go on to the page.
    const auto made = TlsContext::make(role, settings, {});
    if (made || made.error().passwordNeeded)
        return;
    const QString text = made.error().text();
    throw UsageError{QStringLiteral("TLS 设置有误：%1").arg(text), QStringLiteral("bad TLS settings: %1").arg(text)};
}

// No value means that --tls was not given. One TlsSettings serves both ends, so listens and
// connects tell which end's demands it has to meet; with both true it has to meet both.
std::optional<TlsSettings> tlsSettingsOf(const QCommandLineParser &parser, bool listens, bool connects)
{
    const QStringList tlsOptions{certName, keyName, caName, sniName, alpnName, tlsVersionName, insecureName};
    if (!parser.isSet(tlsName)) {
        // Refused rather than ignored: someone who gives --cert but forgets --tls would otherwise
        // get a plain connection without being told. The first name found in the list's order is
        // the one reported.
        for (const QString &name : tlsOptions) {
            if (parser.isSet(name))
                throw UsageError{QStringLiteral("--%1 只能与 --tls 一起使用。").arg(name),
                                 QStringLiteral("--%1 needs --tls.").arg(name)};
        }
        return std::nullopt;
    }
    // --udp, --serial and --relay do not count here, because ApplyStartOptions() gives the
    // settings to the server and client pages only.
    if (!listens && !connects)
        throw UsageError{QStringLiteral("--tls 需要 --listen 或 --connect。"),
                         QStringLiteral("--tls needs --listen or --connect.")};
    TlsSettings settings;
    if (parser.isSet(certName))
        settings.certificateFile = readablePath(certName, singleValue(parser, certName), false);
    if (parser.isSet(keyName)) {
        // The key is useful only beside its certificate. The other way round is allowed, since the
        // certificate's file may hold the key as well.
        if (!parser.isSet(certName))
            throw UsageError{QStringLiteral("--key 需要 --cert。"), QStringLiteral("--key needs --cert.")};
        settings.keyFile = readablePath(keyName, singleValue(parser, keyName), false);
    }
    // Asks for the certificate alone. Whether a key can be found, in its own file or in the
    // certificate's, shows when checkTlsSettings() makes the server's context.
    if (listens && settings.certificateFile.isEmpty())
        throw UsageError{QStringLiteral("--listen 与 --tls 一起使用时需要 --cert（以及 --key）。"),
                         QStringLiteral("--listen with --tls needs --cert (and --key).")};
    if (parser.isSet(caName)) {
        // The true lets a folder of CAs through, where --cert and --key must each name a file.
        settings.trustedCas = readablePath(caName, singleValue(parser, caName), true);
        // A server given CAs checks its clients' certificates against them.
        settings.requireClientCertificate = true;
    }
    if (parser.isSet(sniName)) {
        settings.sniName = singleValue(parser, sniName);
        if (!IsHostName(settings.sniName))
            throw UsageError{QStringLiteral("--sni 的 \"%1\" 不是有效的主机名。").arg(settings.sniName),
                             QStringLiteral("invalid host name \"%1\" for --sni.").arg(settings.sniName)};
    }
    if (parser.isSet(alpnName)) {
        const QString list = singleValue(parser, alpnName);
        settings.alpn = list.split(u',');
        for (const QString &protocol : std::as_const(settings.alpn)) {
            // split() keeps empty parts, so a doubled or trailing comma shows up here: "h2," gives
            // "h2" and "". A space after the comma is refused too, as it would become part of the
            // name. The limit of 255 is there because ALPN sends each name's length in one byte.
            if (protocol.isEmpty() || protocol.size() > 255 || protocol.contains(u' '))
                throw UsageError{
                    QStringLiteral("--alpn 的 \"%1\" 无效，应为以逗号分隔的协议名，例如 h2,http/1.1。").arg(list),
                    QStringLiteral("invalid list \"%1\" for --alpn: expected protocol names separated by "
                                   "commas, such as h2,http/1.1.")
                        .arg(list)};
        }
    }
    if (parser.isSet(tlsVersionName)) {
        const QString version = singleValue(parser, tlsVersionName);
        if (version != QLatin1String("1.2") && version != QLatin1String("1.3"))
            throw UsageError{
                QStringLiteral("--tls-version 的 \"%1\" 无效，应为 1.2 或 1.3。").arg(version),
                QStringLiteral("invalid version \"%1\" for --tls-version: expected 1.2 or 1.3.").arg(version)};
        // Both ends of the range get the same value, which leaves the handshake no other version
        // to agree on. Without the option both keep the defaults of TlsSettings.
        settings.lowestVersion = settings.highestVersion =
            version == QLatin1String("1.2") ? TlsVersion::Tls12 : TlsVersion::Tls13;
    }
    if (parser.isSet(insecureName)) {
        if (!connects)
            throw UsageError{QStringLiteral("--insecure 只用于 --connect。"),
                             QStringLiteral("--insecure applies to --connect only.")};
        settings.verifyPeer = false;
    }
    if (listens)
        checkTlsSettings(settings, TlsRole::Server);
    if (connects)
        checkTlsSettings(settings, TlsRole::Client);
    return settings;
}

StartOptions optionsOf(const QCommandLineParser &parser)
{
    // The parser itself accepts loose words without complaint. Checked first, so that "5000" typed
    // without its --listen stops the start instead of being passed over.
    const QStringList extra = parser.positionalArguments();
    if (!extra.isEmpty())
        throw UsageError{QStringLiteral("多余的参数 \"%1\"。").arg(extra.constFirst()),
                         QStringLiteral("unexpected argument \"%1\".").arg(extra.constFirst())};

    // Each option that is absent leaves its member without a value, and ApplyStartOptions() then
    // leaves that part of the window alone. Only echo is a plain yes or no.
    StartOptions options;
    if (parser.isSet(listenName))
        options.listenPort = portOf(QStringLiteral("--listen"), singleValue(parser, listenName));
    if (parser.isSet(connectName))
        options.connectTo = connectTargetOf(singleValue(parser, connectName));
    if (parser.isSet(udpName))
        options.udpPort = udpPortOf(singleValue(parser, udpName));
    if (parser.isSet(serialName))
        options.serial = serialTargetOf(singleValue(parser, serialName));
    options.echo = parser.isSet(echoName);
    // Has to follow --listen and --connect, since what the TLS options may and must contain
    // depends on which of the two was given.
    options.tls = tlsSettingsOf(parser, options.listenPort.has_value(), options.connectTo.has_value());
    if (parser.isSet(relayName)) {
        // Port and target come from one value and are set together, so there is never one without
        // the other.
        const auto [local, target] = relayOf(singleValue(parser, relayName));
        options.relayPort = local;
        options.relayTarget = target;
    }
    // Accepted without --relay as well: the delay, like the rate below, is then set on the relay
    // page though no relay is started.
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
    // Without dashes, because takenByQt() takes them off the argument before it compares.
    QLatin1String name;
    // The next argument is its value.
    bool takesValue;
    // Its value may also follow '=' in the same argument.
    bool takesValueAfterEquals;
};
// takesValue has to agree with Qt for each name. Wrongly false, the value would be left behind and
// reported as an unexpected argument; wrongly true, the option after it would be swallowed unread.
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

// Tells withoutQtOptions() how much to drop: nothing, the argument looked at, or that one and its
// successor.
enum class TakenByQt {
    No,
    Alone,
    WithNext
};

// Judges the argument at i, which must be a valid index, and looks ahead by one at most. The
// caller has to step over the value after WithNext, or it would be judged as an argument of its
// own.
TakenByQt takenByQt(const QStringList &arguments, qsizetype i)
{
    QStringView name(arguments[i]);
    if (!name.startsWith(u'-'))
        return TakenByQt::No;
    // One dash or two come off, so "-platform" and "--platform" both compare as "platform". A
    // third dash would stay and match nothing.
    name = name.mid(name.startsWith(QLatin1String("--")) ? 2 : 1);
    for (const QtOption &option : qtOptions) {
        if (name == option.name) {
            if (!option.takesValue)
                return TakenByQt::Alone;
            // Qt leaves one without its value, and so the program reports it.
            return i + 1 < arguments.size() ? TakenByQt::WithNext : TakenByQt::No;
        }
        // The '=' must follow the name directly. "stylesheet=a.qss" also starts with "style", but
        // what remains is "sheet=a.qss", so the loop goes on to the entry for stylesheet. An
        // option without this form, as in "--platform=xcb", is left for the parser to refuse.
        if (option.takesValueAfterEquals && name.startsWith(option.name)
            && name.mid(option.name.size()).startsWith(u'='))
            return TakenByQt::Alone;
    }
    return TakenByQt::No;
}

QStringList withoutQtOptions(const QStringList &arguments)
{
    // The program's own name, which the parser expects in front and does not read as an option.
    // mid() copes with an empty list too, where taking the first element would not.
    QStringList left = arguments.mid(0, 1);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        switch (takenByQt(arguments, i)) {
        case TakenByQt::No:
            left.append(arguments[i]);
            break;
        case TakenByQt::Alone:
            break;
        case TakenByQt::WithNext:
            // Skips the value whatever it looks like: in "-title --echo" the second word is the
            // title, and echoing stays off. In "-title Lab --echo" only "--echo" is left.
            ++i;
            break;
        }
    }
    return left;
}

// --help-all, unlike --help, lists Qt's options too.
bool listsQtOptions(int argc, char *argv[])
{
    // Searches argv directly, because the answer decides which kind of application object is made,
    // before there is one to ask. It relies on argv[0] being there: argc must be at least 1.
    return std::any_of(argv + 1, argv + argc,
                       [](const char *argument) { return std::strcmp(argument, "--help-all") == 0; });
}

// Arrays rather than literals, because argv holds pointers to char that may be written to. Being
// static, they outlast the application object that is given them.
char platformOption[] = "-platform";
char offscreenPlatform[] = "offscreen";

CommandLine readArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("KestrovaGPRS测试：手动测试 TCP 连接的服务器和客户端，以及 UDP。不带选项时照常启动。\n"
                       "Kestrova: a TCP server and client, and a UDP page, for testing links by hand. "
                       "Without options it starts as usual."));
    // An entry that ends in a value name takes a value; echo, tls and insecure have none and are
    // plain switches, asked about with isSet() only. An option added here also needs its reading
    // in optionsOf() and its effect in ApplyStartOptions().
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
        {tlsName,
         QStringLiteral(
             "--listen 和 --connect 使用 TLS（勾选“TLS”页的“使用 TLS”），设置由以下选项给出，只用于本次运行。\n"
             "Use TLS for --listen and --connect (\"使用 TLS\" ticked on the pages' TLS tab), with the "
             "settings below, for this run only.")},
        {certName,
         QStringLiteral("本端证书（PEM，可含证书链）：服务器的证书，或客户端出示的证书。\n"
                        "Own certificate (PEM, with its chain): the server's, or the one the client shows."),
         QStringLiteral("FILE")},
        {keyName,
         QStringLiteral("--cert 的私钥（PEM）；省略时私钥在证书文件中。\n"
                        "The private key of --cert (PEM); without it, the key is in the certificate's file."),
         QStringLiteral("FILE")},
        {caName,
         QStringLiteral("受信任的 CA（PEM 文件或文件夹）：客户端用来验证服务器；服务器用来要求并验证客户端证书。\n"
                        "Trusted CAs (a PEM file or a folder): the client checks the server against them; the "
                        "server asks for client certificates and checks them."),
         QStringLiteral("FILE")},
        {sniName,
         QStringLiteral("客户端发送的 SNI 名称，也是核对证书所用的名称；默认为 --connect 的主机名。\n"
                        "The SNI name the client sends, also the name the certificate is checked against; by default "
                        "the host name of --connect."),
         QStringLiteral("NAME")},
        {alpnName,
         QStringLiteral(
             "ALPN 协议，以逗号分隔，按优先顺序。\nALPN protocols, separated by commas, in order of preference."),
         QStringLiteral("P1,P2")},
        {tlsVersionName, QStringLiteral("只用此 TLS 版本：1.2 或 1.3。\nUse this TLS version only: 1.2 or 1.3."),
         QStringLiteral("VERSION")},
        {insecureName,
         QStringLiteral("客户端不验证服务器证书（日志中会注明）。\n"
                        "The client does not check the server's certificate (and says so in its log).")},
        {serialName,
         QStringLiteral("启动后显示“串口”页并打开串口 PATH，波特率 BAUD（默认 115200），帧格式 FRAMING（默认 8N1）；"
                        "与 --echo 一起时该页也回送收到的数据。\n"
                        "Show the serial page and open PATH at start-up, at BAUD (115200 unless given) with FRAMING "
                        "(8N1 unless given); with --echo the page sends everything back too."),
         QStringLiteral("PATH[:BAUD[:FRAMING]]")},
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
    // Needed before parse(), which would otherwise report --help and --version as unknown options.
    parser.addHelpOption();
    parser.addVersionOption();

    CommandLine result;
    try {
        // parse() only reports failure, whereas process() would print the error and end the
        // program by itself with code 1. Calling parse() first keeps bad usage at code 2, with the
        // hint about --help.
        if (!parser.parse(arguments))
            throw UsageError{QString(), parser.errorText()};
        // Runs before --help is acted on, so "--listen 0 --help" reports the bad port and does not
        // print the help.
        result.options = optionsOf(parser);
    } catch (const UsageError &error) {
        reportUsageError(error);
        // Set on this path alone; ending the program with it is left to the caller.
        result.exitCode = badUsageExitCode;
        return result;
    }
    // The arguments are known good now, so this only acts on --help,
    // --help-all and --version: print and end with code 0.
    parser.process(arguments);
    return result;
}

} // namespace

// The application object made here is gone again on return, which leaves room for the program's
// real one: Qt allows one at a time. Does not return at all for --help, --help-all or --version,
// as the parser ends the program after printing.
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
    // Counted before the null pointer is added, as argc does not include it either.
    int count = static_cast<int>(arguments.size());
    // Ended by a null pointer, as main() receives them.
    arguments.push_back(nullptr);
    // Declared after arguments and count, and so destroyed before them: Qt keeps a reference to
    // the count and the pointer to the array for as long as the object lives.
    std::unique_ptr<QCoreApplication> reader;
    if (qtOptionsListed)
        reader = std::make_unique<QApplication>(count, arguments.data());
    else
        reader = std::make_unique<QCoreApplication>(count, arguments.data());
    // Qt's own messages (usage, unknown options) in Chinese as well.
    InstallQtChinese();
    // A QCoreApplication leaves the options of the window classes in its arguments(), so they are
    // taken out here; otherwise the parser would refuse a normal start with "-platform xcb".
    return readArguments(withoutQtOptions(QCoreApplication::arguments()));
}

// Expects options that ReadCommandLine() has checked and a window whose pages are complete:
// ClientPage::tlsPage() is null until the inner pages have been added.
void ApplyStartOptions(const StartOptions &options, QWidget &window)
{
    // Null for a window of another class. qFatal() ends the program then, so frmMain can be used
    // below without further checks.
    auto *frmMain = qobject_cast<TFrmMain *>(&window);
    if (!frmMain)
        qFatal("the start options apply to the window that CreateMainWindow makes");
    // Ticked first, so that a client connecting the moment the server
    // listens is already answered.
    if (options.echo) {
        // Set on all three pages, started or not, so that one opened by hand later echoes as well.
        // The client page is not among them.
        frmMain->serverPage().setEcho(true);
        frmMain->udpPage().setEcho(true);
        frmMain->serialPage().setEcho(true);
    }
    // Only the pages that are asked to listen or connect use TLS.
    const auto useTls = [&options](TlsPage *page) {
        // The settings go in before the switch, so TLS is not turned on with whatever settings the
        // page held until then.
        page->useSettings(*options.tls);
        page->setTlsOn(true);
    };
    // Tests options.tls as well as the port, since useTls() dereferences it unchecked. Both pages
    // get their settings before either one listens or connects below.
    if (options.tls && options.listenPort)
        useTls(frmMain->serverPage().tlsPage());
    if (options.tls && options.connectTo)
        useTls(frmMain->clientPage().tlsPage());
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
        // Asks whether the option was given, not whether it is zero: "--relay-delay 0" sets a
        // delay of 0 on both directions, while leaving the option out does not touch the page's
        // own.
        if (options.relayDelayMs)
            frmMain->relayPage().setDelay(direction, *options.relayDelayMs);
        if (options.relayRate)
            frmMain->relayPage().setRate(direction, *options.relayRate);
    }
    // optionsOf() sets the two together; both are tested because both are dereferenced.
    if (options.relayPort && options.relayTarget) {
        frmMain->showRelayPage();
        frmMain->relayPage().startRelay(*options.relayPort, options.relayTarget->host, options.relayTarget->port);
    }
    if (options.serial) {
        // After the other pages, so with several options given this is the page left in front. A
        // baud rate or framing left out of --serial arrives in openPort() as the default of
        // SerialSettings.
        frmMain->showSerialPage();
        frmMain->serialPage().openPort(options.serial->path, options.serial->settings);
    }
}
