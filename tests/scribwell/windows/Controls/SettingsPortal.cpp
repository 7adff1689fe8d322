/*
 * Answers D-Bus settings reads from an in-memory map and sends change signals over a named session
 * bus connection. The test's thread writes the map through set or announce, while ReadOne runs on
 * the service's own thread, so a mutex guards it. Construction claims the bus name, and
 * destruction releases it.
 */
#include "SettingsPortal.h"

#include <QDBusMessage>
#include <QMutexLocker>
#include <stdexcept>

namespace testportal {
namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString connectionName = QStringLiteral("settings-portal");
}  // namespace

void SettingsService::set(const QString& ns, const QString& key, const QVariant& value) {
    QMutexLocker lock(&mutex_);
    values_[{ns, key}] = value;
}

QDBusVariant SettingsService::ReadOne(const QString& ns, const QString& key) {
    QMutexLocker lock(&mutex_);
    auto found = values_.constFind({ns, key});
    if (found == values_.constEnd()) {
        // The error is the reply, so the empty value returned below is not sent.
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
        return {};
    }
    return QDBusVariant(*found);
}

SettingsPortal::SettingsPortal()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {
    thread_.start();
    service_.moveToThread(&thread_);
    connection_.registerObject(portalPath, &service_, QDBusConnection::ExportAllSlots);
    // The name comes last, so whoever sees it finds the object already registered. On failure the
    // destructor won't run, and destroying a running QThread aborts, hence the cleanup here.
    if (!connection_.registerService(portalService)) {
        thread_.quit();
        thread_.wait();
        QDBusConnection::disconnectFromBus(connectionName);
        throw std::runtime_error("the settings portal's name is taken on the session bus");
    }
}

SettingsPortal::~SettingsPortal() {
    connection_.unregisterService(portalService);
    connection_.unregisterObject(portalPath);
    thread_.quit();
    thread_.wait();
    QDBusConnection::disconnectFromBus(connectionName);
}

void SettingsPortal::announce(const QString& ns, const QString& key, const QVariant& value) {
    set(ns, key, value);
    // The value is stored before this signal, so a listener that reads back gets the new one.
    auto signal = QDBusMessage::createSignal(portalPath, QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    signal << ns << key << QVariant::fromValue(QDBusVariant(value));
    connection_.send(signal);
}

}  // namespace testportal
