// oneTBB loops that ThreadSanitizer can follow. The TBB library is not instrumented, so
// the sanitizer cannot see how it hands work to its threads and collects it again; the
// helpers here state exactly that ordering (what the caller did before the loop happens
// before every iteration, every iteration happens before the loop returns) and nothing
// more, so a race between two iterations is still reported (see mu/tsan.h). What oneTBB's
// own header code does around the iterations is left to tests/tsan.supp.
#pragma once

#include <tbb/parallel_for.h>
#include <tbb/parallel_for_each.h>

#include <utility>

#include "mu/tsan.h"

namespace mu {

namespace detail {

// The body handed to TBB, which keeps a reference to it and calls it on its threads. The
// object's own address is the token of the ordering: it needs no read of memory the
// caller wrote, so even reading `body` happens after the acquire. The byte after it is
// the token of the iterations' end.
template <class Body>
struct OrderedBody {
    const Body& body;

    void* start() const { return const_cast<OrderedBody*>(this); }
    void* finish() const { return reinterpret_cast<char*>(start()) + 1; }

    template <class Argument>
    void operator()(Argument&& argument) const {
        tsan::acquire(start());
        body(std::forward<Argument>(argument));
        tsan::release(finish());
    }
};

}  // namespace detail

// tbb::parallel_for over [first, last) with the ordering above.
template <class Index, class Body>
void parallelFor(Index first, Index last, const Body& body) {
    const detail::OrderedBody<Body> ordered{body};
    tsan::release(ordered.start());
    tbb::parallel_for(first, last, ordered);
    tsan::acquire(ordered.finish());
}

// tbb::parallel_for_each over [first, last) with the ordering above.
template <class Iterator, class Body>
void parallelForEach(Iterator first, Iterator last, const Body& body) {
    const detail::OrderedBody<Body> ordered{body};
    tsan::release(ordered.start());
    tbb::parallel_for_each(first, last, ordered);
    tsan::acquire(ordered.finish());
}

}  // namespace mu
