// Pointers to decoded objects that keep the buffer their arrays view alive.
#pragma once

#include <memory>

namespace standin {

// A pointer to `object` that also keeps `owner` alive, released after the
// object: decoded objects whose arrays view a received buffer carry it along.
template <class T>
std::shared_ptr<T> tiedTo(const std::shared_ptr<T>& object, const std::shared_ptr<void>& owner) {
    if (!object)
        return object;
    struct Tied {
        std::shared_ptr<void> owner;  // declared first, so destroyed last
        std::shared_ptr<T> object;
    };
    auto tied = std::make_shared<Tied>(Tied{owner, object});
    return std::shared_ptr<T>(tied, object.get());
}

}  // namespace standin
