#include "PrivateBus.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDBusMessage>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "tests/support/TurnEventLoop.h"

namespace testbus {
namespace {
std::string readLine(FILE* from) {
    char buffer[1024];
    if (!std::fgets(buffer, sizeof buffer, from)) return {};
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

PrivateBus* current = nullptr;
QApplication* application = nullptr;

// The offscreen platform has no window system to shape, raise or grab a
// window with, and says so each time a panel is cut to its shape, raised or
// takes the keyboard ("This plugin does not support ..."); the widgets keep
// their state all the same, and the tests check that. Every other message
// goes on as before.
QtMessageHandler handlerBefore = nullptr;
void quietAboutTheWindowSystem(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("This plugin does not support "))) return;
    if (handlerBefore)
        handlerBefore(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, text)));
}
int argc = 1;
char name[] = "tests";
char* argv[] = {name, nullptr};
}  // namespace

PrivateBus::PrivateBus(bool openToAllUsers) {
    char pattern[] = "/tmp/appbus-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    ::chmod(folder_.c_str(), 0755);
    std::string command = "dbus-daemon --fork --print-address=1 --print-pid=1 ";
    if (openToAllUsers) {
        auto config = folder_ / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type>\n"
                              << "<listen>unix:path=" << (folder_ / "bus").string() << "</listen>\n"
                              << "<auth>EXTERNAL</auth>\n"
                                 "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        command += "--config-file=" + config.string();
    } else {
        command += "--session";
    }
    command += " 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) throw std::runtime_error("cannot start dbus-daemon");
    address_ = readLine(out);
    pid_ = static_cast<pid_t>(std::atoi(readLine(out).c_str()));
    ::pclose(out);
    if (address_.empty() || pid_ <= 0) throw std::runtime_error("dbus-daemon gave no address");
    if (openToAllUsers) ::chmod((folder_ / "bus").c_str(), 0777);
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void BusEnvironment::SetUp() {
    current = new PrivateBus(open_);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", current->address().c_str(), 1);
    // A screen of a common laptop's size: windows are fitted to the screen
    // they open on, and the toolkit's own offscreen screen is smaller than
    // the library window's designed frame.
    const auto screens = current->folder() / "screens.json";
    std::ofstream(screens) << R"({"screens": [{"x": 0, "y": 0, "width": 1440, "height": 900}]})";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.string()).c_str(), 1);
    handlerBefore = qInstallMessageHandler(&quietAboutTheWindowSystem);
    application = new QApplication(argc, argv);
}

void BusEnvironment::TearDown() {
    delete current;
    current = nullptr;
}

PrivateBus& BusEnvironment::bus() { return *current; }

bool delivered(const QDBusConnection& from, const QString& to) {
    auto ping = QDBusMessage::createMethodCall(to, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
                                               QStringLiteral("Ping"));
    const QDBusMessage answer = QDBusConnection(from).call(ping, QDBus::Block, 5000);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return answer.type() == QDBusMessage::ReplyMessage;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return testsupport::turnUntil(done, limit);
}

}  // namespace testbus
