// The serving step's benchmark program: applying masks to logits (needs nothing), and batch
// fills on threads (needs the vocabularies, else said to be skipped).
#include "bench/serve.h"
#include "testing/vocab_files.h"

#include <benchmark/benchmark.h>

#include <cstdio>
int main(int argc, char **argv) {
    serve_bench::register_apply();
    if (!serve_bench::register_pool())
        std::printf("batch benchmarks skipped: %s\n", vocab_files::FETCH_HINT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
