// Owns a parentless Qt object (such as the settings dialog) held by a process-wide
// object. Qt objects may only be deleted while the application object exists, but a
// process-wide owner is destroyed at exit, after the host's application object. So
// the owned object is deleted when the application is about to quit (Qt then still
// processes deferred deletes), or when the owner replaces or drops it while the
// application exists; after the application is gone it is left undeleted.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

namespace vectorworks {

template <class T>
class QtOwner {
public:
    QtOwner() = default;
    ~QtOwner() { reset(); }
    QtOwner(const QtOwner&) = delete;
    QtOwner& operator=(const QtOwner&) = delete;

    // Takes `object` (may be null), deleting the one held before.
    void reset(T* object = nullptr) {
        T* old = object_.data();
        object_ = object;
        if (old && old != object && QCoreApplication::instance())
            delete old;
        if (object && QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, object,
                             &QObject::deleteLater);
    }

    // Null once the object was deleted, by this owner or by Qt.
    T* get() const { return object_.data(); }
    T* operator->() const { return object_.data(); }

private:
    QPointer<T> object_;
};

}  // namespace vectorworks
