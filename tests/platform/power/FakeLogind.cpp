#include "FakeLogind.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace testpower {
namespace {
std::atomic<int> count{0};

std::string readLine(FILE* from) {
    char buffer[1024];
    if (!std::fgets(buffer, sizeof buffer, from)) return {};
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}
}  // namespace

Logind::Logind(const std::string& address) {
    connection_ = QStringLiteral("fake-logind-%1").arg(++count);
    auto bus = QDBusConnection::connectToBus(QString::fromStdString(address), connection_);
    ready_ = bus.isConnected() && bus.registerService(QStringLiteral("org.freedesktop.login1")) &&
             bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this, QDBusConnection::ExportAllSlots);
}

Logind::~Logind() {
    for (auto& lock : locks_)
        if (lock.ourEnd >= 0) ::close(lock.ourEnd);
    QDBusConnection::disconnectFromBus(connection_);

}

QDBusUnixFileDescriptor Logind::Inhibit(const QString& what, const QString& who, const QString& why,
                                        const QString& mode) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    locks_.push_back({{what, who, why, mode}, fds[0]});
    QDBusUnixFileDescriptor theirs(fds[1]);  // duplicates it
    ::close(fds[1]);
    return theirs;
}

bool Logind::held(size_t index) const {
    if (index >= locks_.size()) return false;
    pollfd p{locks_[index].ourEnd, POLLIN, 0};
    // The other end closed everywhere: the read end reports a hang-up.
    return ::poll(&p, 1, 0) == 0;
}

void Logind::sleep(bool start) {
    auto message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                              QStringLiteral("org.freedesktop.login1.Manager"),
                                              QStringLiteral("PrepareForSleep"));
    message << start;
    QDBusConnection(connection_).send(message);
}

SystemBus::SystemBus() {
    char pattern[] = "/tmp/sysbus-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    // A system bus of its own, described by a configuration file and
    // listening in the test's folder, open to every client.
    const std::string config = folder_ + "/system.conf";
    if (FILE* f = std::fopen(config.c_str(), "w")) {
        std::fprintf(f,
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>system</type><listen>unix:path=%s/bus</listen><auth>EXTERNAL</auth>\n"
                     "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
                     folder_.c_str());
        std::fclose(f);
    }
    std::string command =
        "dbus-daemon --fork --print-address=1 --print-pid=1 --config-file=" + config + " 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) throw std::runtime_error("cannot start dbus-daemon");
    address_ = readLine(out);
    pid_ = std::atoi(readLine(out).c_str());
    ::pclose(out);
    if (address_.empty() || pid_ <= 0) throw std::runtime_error("dbus-daemon gave no address");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

SystemBus::~SystemBus() {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace testpower
