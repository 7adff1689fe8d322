#pragma once
// A settings portal of our own on the private session bus, served from a
// thread of its own so that blocking reads get their answers. It has the
// settings it is given and announces changes as the desktop's does.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QThread>

namespace testportal {

class SettingsService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    void set(const QString& ns, const QString& key, const QVariant& value);

public Q_SLOTS:
    QDBusVariant ReadOne(const QString& ns, const QString& key);

private:
    QMutex mutex_;
    QMap<QPair<QString, QString>, QVariant> values_;
};

class SettingsPortal {
public:
    SettingsPortal();
    ~SettingsPortal();
    SettingsPortal(const SettingsPortal&) = delete;
    SettingsPortal& operator=(const SettingsPortal&) = delete;

    // Sets a value without a word to anybody, as before a program starts.
    void set(const QString& ns, const QString& key, const QVariant& value) { service_.set(ns, key, value); }
    // Sets a value and sends the change signal.
    void announce(const QString& ns, const QString& key, const QVariant& value);

private:
    QDBusConnection connection_;
    QThread thread_;
    SettingsService service_;
};

}  // namespace testportal
