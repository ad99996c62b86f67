// What each case costs, said beside the suite that holds it:
//
//   GREETING_COST("<cases>", <cost>[, shared_wine][, background]);
//
// <cases> is a GoogleTest filter of the suite's cases, <cost> one of the
// labels of tests/CMakeLists.txt (quick, seconds, run, emulated, wine,
// window, package, build). shared_wine: the cases run on the Wine cases'
// shared server, and are given its prefix and its fixture. background:
// their background work (a build, a packer, a checker, an emulator) may
// wait out a busy machine, and they are given the longer timeout. The build
// reads these lines from the sources, as text, each at the start of a line
// and none inside a comment, and makes a CTest test of each case they name;
// a case that no line names, or two do, fails the suite's own check
// (`ctest -R every-case`), saying which.
#pragma once

#define GREETING_COST(cases, ...)                                                                  \
    static_assert(sizeof(cases) > 1, "GREETING_COST: the cases, as a GoogleTest filter")
