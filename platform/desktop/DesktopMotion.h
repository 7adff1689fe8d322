#pragma once
// Whether the desktop asks programs to keep motion to a minimum, as the
// settings portal tells it over the session bus. Asked in this order, the
// first setting the portal has decides:
//   "org.freedesktop.appearance" "reduced-motion" (0 no preference, 1 reduce);
//   "org.gnome.desktop.interface" "enable-animations" (false: reduce);
//   "org.kde.kdeglobals.KDE" "AnimationDurationFactor" (0: reduce).
// Without a portal, or with none of them, motion is not reduced. The portal
// is asked without waiting: until it answers, motion is not reduced, and the
// answer arrives as a change.
#include <QObject>
#include <QVariant>
#include <array>
#include <optional>

class QDBusVariant;

namespace platform {

class DesktopMotion : public QObject {
    Q_OBJECT
public:
    // Asks the portal (each read gives up after `timeoutMs`) without waiting
    // for it, and follows its change signal while it lives.
    explicit DesktopMotion(QObject* parent = nullptr, int timeoutMs = 500);

    // Asks the portal again, as at the start; an answer to an earlier
    // question that is still on its way is then ignored.
    void ask();

    bool reduced() const { return reduced_; }

    // Which of the settings above `ns` and `key` name (0, 1, 2), if any.
    static std::optional<size_t> settingIndex(const QString& ns, const QString& key);
    // What one setting's value says: whether to reduce motion, or none when
    // the value is not one that setting has.
    static std::optional<bool> reducesMotion(size_t setting, const QVariant& value);

Q_SIGNALS:
    void changed(bool reduced);

private Q_SLOTS:
    void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    void askFrom(size_t setting, unsigned question);
    void decide();

    int timeoutMs_;
    unsigned question_ = 0;
    std::array<std::optional<bool>, 3> said_;
    bool reduced_ = false;
};

}  // namespace platform
