// Host cost of link_write: 8192 bytes against a bus that answers at once,
// with no board model behind it. Reports nanoseconds per byte.
#include "boardlink.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

// The acknowledge line follows the strobe at once: the status read gives
// the level of the strobe last written, with no board behind it, so the
// link polls exactly once for each level. The least a bus can do.
class InstantBus {
public:
    uint8_t read_port(uint16_t) { return ack_; }
    void write_port(uint16_t port, uint8_t value)
    {
        if (port == 0x308 + REG_CONTROL)
            ack_ = (value & CTRL_STROBE) ? STAT_ACK : 0;
    }

private:
    uint8_t ack_ = 0;
};

void link_write_8192(benchmark::State& state)
{
    InstantBus bus;
    Link link;
    BoardAddress board{0x308, 2};
    link_open(link, bus, board);
    static unsigned char buffer[CHUNK_MAX];
    for (unsigned i = 0; i < CHUNK_MAX; ++i)
        buffer[i] = static_cast<unsigned char>(i * 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(link_write(link, buffer, CHUNK_MAX));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * CHUNK_MAX);
    state.counters["ns_per_byte"] = benchmark::Counter(
        double(state.iterations()) * CHUNK_MAX,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// With repetitions, also the least of each figure: on a shared machine the
// least time per byte is the one least disturbed.
double least(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}
BENCHMARK(link_write_8192)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", least);

}  // namespace

BENCHMARK_MAIN();
