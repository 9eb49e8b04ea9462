// A shared library of the guest's own that takes the whole-file output in.
#include "output.h"

testset::output *guest_output() {
    static testset::output out("guest", testset::arguments{});
    return &out;
}
