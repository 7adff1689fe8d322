/*
 * Keeps one yes-or-no answer, reduced_, drawn from three portal settings ranked by their place in
 * a table. The constructor subscribes to changes and then starts a chain of asynchronous reads,
 * which moves to the next setting only while the portal answers without a usable value. Replies
 * and change signals both store what they say in said_, and decide() takes the first entry that
 * says anything. The signal changed goes out only when that result flips.
 */
#include "platform/desktop/DesktopMotion.h"

#include <QDBusVariant>

#include "platform/desktop/PortalSettings.h"

namespace platform {
namespace {
struct MotionSetting {
    const char* ns;
    const char* key;
};
// An entry's position is its rank, its case in reducesMotion() and its slot in said_, so the
// table, the switch and the array's size of 3 must change together.
constexpr MotionSetting motionSettings[] = {
    {"org.freedesktop.appearance", "reduced-motion"},
    {"org.gnome.desktop.interface", "enable-animations"},
    {"org.kde.kdeglobals.KDE", "AnimationDurationFactor"},
};
}  // namespace

std::optional<size_t> DesktopMotion::settingIndex(const QString& ns, const QString& key) {
    for (size_t i = 0; i < std::size(motionSettings); ++i)
        if (ns == QLatin1String(motionSettings[i].ns) && key == QLatin1String(motionSettings[i].key)) return i;
    return std::nullopt;
}

std::optional<bool> DesktopMotion::reducesMotion(size_t setting, const QVariant& wrapped) {
    const QVariant value = portal_settings::unwrap(wrapped);
    switch (setting) {
    case 0: {
        // toUInt() would also convert the text "1" or a true to 1, so those types are turned away
        // first.
        if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::Bool) return std::nullopt;
        bool ok = false;
        const uint number = value.toUInt(&ok);
        // A 2, for example, counts as no answer, which lets the next setting be asked.
        if (!ok || number > 1) return std::nullopt;
        return number == 1;
    }
    case 1:
        if (value.typeId() != QMetaType::Bool) return std::nullopt;
        return !value.toBool();
    case 2: {
        // Some portals hand this one over as the text of the number.
        if (value.typeId() == QMetaType::Bool) return std::nullopt;
        bool ok = false;
        // Text converts too: "0" gives 0 and reduces motion, "0.5" does not, and "-1" or "abc"
        // says nothing.
        const double factor = value.toDouble(&ok);
        if (!ok || factor < 0) return std::nullopt;
        return factor == 0;
    }
    default: return std::nullopt;
    }
}

DesktopMotion::DesktopMotion(QObject* parent, int timeoutMs) : QObject(parent), timeoutMs_(timeoutMs) {
    // Subscribed before the first read, so that a change made while the reads are under way is
    // heard.
    portal_settings::followChanges(this, SLOT(settingChanged(QString, QString, QDBusVariant)));
    ask();
}

void DesktopMotion::ask() {
    // Only the stored answers are cleared; reduced_ keeps its last value until the new ones are
    // in.
    said_ = {};
    askFrom(0, ++question_);
}

void DesktopMotion::askFrom(size_t setting, unsigned question) {
    portal_settings::read(motionSettings[setting].ns, motionSettings[setting].key, timeoutMs_, this,
                          [this, setting, question](std::optional<QVariant> value, bool answered) {
                              // A later ask() has raised question_, so this reply belongs to an
                              // abandoned chain and must not touch said_.
                              if (question != question_) return;
                              if (value) said_[setting] = reducesMotion(setting, *value);
                              // The first setting the portal has decides;
                              // without a portal that answers, asking on would
                              // only wait for nothing again.
                              if (!said_[setting] && answered && setting + 1 < std::size(motionSettings)) {
                                  askFrom(setting + 1, question);
                                  return;
                              }
                              const bool before = reduced_;
                              decide();
                              if (reduced_ != before) Q_EMIT changed(reduced_);
                          });
}

void DesktopMotion::settingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    const auto index = settingIndex(ns, key);
    if (!index) return;
    // A value that cannot be read leaves the setting's previous answer standing.
    if (auto says = reducesMotion(*index, value.variant())) said_[*index] = says;
    const bool before = reduced_;
    decide();
    if (reduced_ != before) Q_EMIT changed(reduced_);
}

void DesktopMotion::decide() {
    // Stays false when no setting says anything; with none, true, false in said_, the second entry
    // wins and motion is reduced.
    reduced_ = false;
    for (const auto& says : said_)
        if (says) {
            reduced_ = *says;
            return;
        }
}

}  // namespace platform
