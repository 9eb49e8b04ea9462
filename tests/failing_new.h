// An operator new that gives nothing while allocation_fails() says so, as
// when memory has run out: the new-handler is called, as the C++ library
// would call it, until it ends the run, and without one bad_alloc is
// thrown. The rest of the time it takes from malloc, and the library's
// operator delete frees what malloc gave. Included by one file of a
// program, which defines allocation_fails().
#pragma once

#include <cstdlib>
#include <new>

bool allocation_fails();

void *operator new(std::size_t size) {
    for (;;) {
        if (!allocation_fails())
            if (void *p = std::malloc(size != 0 ? size : 1))
                return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}
