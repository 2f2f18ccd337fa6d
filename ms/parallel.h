// oneTBB loops that ThreadSanitizer can follow. The TBB library is not instrumented, so
// the sanitizer cannot see how it hands work to its threads and collects it again; the
// helpers here state exactly that ordering (what the caller did before the loop happens
// before every iteration, every iteration happens before the loop returns) and nothing
// more, so a race between two iterations is still reported (see ms/tsan.h).
#pragma once

#include <tbb/parallel_for.h>
#include <tbb/parallel_for_each.h>

#include "ms/tsan.h"

namespace ms {

// tbb::parallel_for over [first, last) with the ordering above.
template <class Index, class Body>
void parallelFor(Index first, Index last, const Body& body) {
    char start = 0, finish = 0;
    tsan::release(&start);
    tbb::parallel_for(first, last, [&](Index i) {
        tsan::acquire(&start);
        body(i);
        tsan::release(&finish);
    });
    tsan::acquire(&finish);
}

// tbb::parallel_for_each over [first, last) with the ordering above.
template <class Iterator, class Body>
void parallelForEach(Iterator first, Iterator last, const Body& body) {
    char start = 0, finish = 0;
    tsan::release(&start);
    tbb::parallel_for_each(first, last, [&](const auto& element) {
        tsan::acquire(&start);
        body(element);
        tsan::release(&finish);
    });
    tsan::acquire(&finish);
}

}  // namespace ms
