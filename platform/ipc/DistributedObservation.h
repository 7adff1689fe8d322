#pragma once
// A live observation of one named request on the session bus (see
// DistributedNotifications); destroying it stops the callbacks.
#include <QObject>
#include <QString>
#include <functional>

class QDBusMessage;

namespace platform {

class DistributedObservation : public QObject {
    Q_OBJECT
public:
    DistributedObservation(QString name, std::function<void(const QString& object)> callback);
    ~DistributedObservation() override;
    bool connected() const { return connected_; }

private Q_SLOTS:
    void received(const QDBusMessage& message);

private:
    QString name_;
    std::function<void(const QString&)> callback_;
    bool connected_ = false;
};

}  // namespace platform
