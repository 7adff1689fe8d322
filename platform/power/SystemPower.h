#pragma once
// The machine's sleep and wake, and keeping it awake, through the login
// manager (logind) on the system bus: its "PrepareForSleep" signal says that
// the machine is about to sleep (true) or has woken (false); an inhibitor lock
// taken with "Inhibit" holds sleep or idle off until its descriptor is closed.
//
// The bus is the one named by DBUS_SYSTEM_BUS_ADDRESS when that is set, else
// the system bus. Without a bus or a login manager nothing is reported and
// every inhibitor stays unheld; nothing here fails to its caller.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace platform {

class SystemPower : public QObject {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.login1";
    static constexpr const char* path = "/org/freedesktop/login1";
    static constexpr const char* interface = "org.freedesktop.login1.Manager";

    // Main thread (the callbacks arrive through its event loop).
    explicit SystemPower(QObject* parent = nullptr);
    ~SystemPower() override;

    // Whether a bus was reached (not whether a login manager answers on it).
    bool connected() const { return connected_; }

    // Called on the main thread before the machine sleeps and after it wakes;
    // only signals sent by the login manager's own connection count.
    std::function<void()> onWillSleep;
    std::function<void()> onDidWake;

    // One inhibitor lock. It is asked for at once and arrives later; it is
    // released when this object goes (a lock that arrives after that is
    // closed on arrival).
    class Inhibitor {
    public:
        ~Inhibitor();
        Inhibitor(const Inhibitor&) = delete;
        Inhibitor& operator=(const Inhibitor&) = delete;
        // Whether the login manager granted the lock and it is held now.
        bool held() const;

        struct State;
        explicit Inhibitor(std::shared_ptr<State> state);

    private:
        std::shared_ptr<State> state_;
    };

    // `what`: "sleep", "idle", "sleep:idle", …; `mode`: "block" or "delay".
    std::unique_ptr<Inhibitor> inhibit(const QString& what, const QString& who, const QString& why,
                                       const QString& mode = QStringLiteral("block"));

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    QString connectionName_;
    bool connected_ = false;
};

}  // namespace platform
