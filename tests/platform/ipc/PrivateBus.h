#pragma once
// A private D-Bus session bus for one test process: a dbus-daemon started
// for it and stopped by its pid. `BusEnvironment` also makes the offscreen
// Qt application the tests need; register it before the first test.
#include <sys/types.h>

#include <QDBusConnection>
#include <QEventLoop>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace testbus {

class PrivateBus {
public:
    // `openToAllUsers`: a bus with its own configuration that lets other
    // users connect (to check that requests of another user are refused).
    explicit PrivateBus(bool openToAllUsers = false);
    ~PrivateBus();
    const std::string& address() const { return address_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::string address_;
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

// Starts a session bus, points DBUS_SESSION_BUS_ADDRESS at it and makes a
// QApplication on the offscreen platform.
class BusEnvironment : public ::testing::Environment {
public:
    explicit BusEnvironment(bool openToAllUsers = false) : open_(openToAllUsers) {}
    void SetUp() override;
    void TearDown() override;
    static PrivateBus& bus();

private:
    bool open_;
};

// Turns the event loop until `done` answers true or the time passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15));

// Everything the connection `from` sent until now has reached the
// connection of this process whose unique name is `to`, and whatever that
// connection handed to receivers on this thread has run: the bus delivers
// a call from `from` after all of it, the receiving connection answers
// that call itself, and this thread then takes what it was handed. For a
// test that checks something sent was ignored. False when no answer came.
bool delivered(const QDBusConnection& from, const QString& to);

}  // namespace testbus
