// The serving step's benchmark program: applying masks to logits.
#include "bench/serve.h"

#include <benchmark/benchmark.h>

int main(int argc, char **argv) {
    serve_bench::register_apply();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
