#pragma once

// What the benchmark programs share.

#include <QByteArray>
#include <QtGlobal>

#include <benchmark/benchmark.h>

namespace benchsupport {

// The body of a benchmark program's main(): runs the registered benchmarks
// inside an application of type App. Widget benchmarks draw offscreen unless
// QT_QPA_PLATFORM names another platform.
template <class App>
int run(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchsupport
