// The per-input sound chain on one frame period at 30 fps (1600 stereo frames, 48 kHz f32).
//
// - Stage/<name>: each stage alone and the whole chain, against a memcpy of the same block measured in
//   the same iterations (the block is refreshed from its source every time anyway). Counters: ours_us,
//   memcpy_us, x_memcpy.
// - SilentTail/ftz:<0|1>: a chain that has seen loud sound and then half a minute of silence, so its
//   filter memories and envelopes have decayed as far as they go, against a chain fed loud blocks, with
//   flush-to-zero and denormals-are-zero off and on. Counters: tail_us, signal_us, x_signal.
// - AgainstGStreamer: equaliser and compressor against `equalizer-3bands ! audiodynamic` doing the same
//   job on the same buffers (appsrc in, appsink out, pulled before the next push). Counters: ours_us,
//   gstreamer_us, x_gstreamer (ours / GStreamer; below 1 is faster).

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "engine/audio.hpp"

using namespace kelvra_1::engine;
using clk = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFrames = 1600;
constexpr std::size_t kSamples = 2 * kFrames;

// Two tones and some noise at about -6 dBFS: loud enough to open the gate and work the compressor.
std::vector<float> loud_block(unsigned seed) {
    std::vector<float> b(kSamples);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const float t = static_cast<float>(i) / 48000.0f;
        const float s = 0.3f * std::sin(6.2831853f * 220.0f * t) + 0.15f * std::sin(6.2831853f * 3100.0f * t);
        b[2 * i] = s + noise(rng);
        b[2 * i + 1] = 0.8f * s + noise(rng);
    }
    return b;
}

double since(clk::time_point a, clk::time_point b) { return std::chrono::duration<double>(b - a).count(); }

audio::AudioFx full_chain() {
    audio::AudioFx fx;
    fx.gain_db = 2.0f;
    fx.eq = true;
    fx.low_db = 3.0f;
    fx.mid_db = -2.0f;
    fx.high_db = 4.0f;
    fx.gate = true;
    fx.gate_db = -45.0f;
    fx.compressor = true;
    fx.delay_ms = 40.0f;
    return fx;
}

void BM_Stage(benchmark::State& state, audio::AudioFx fx) {
    const auto source = loud_block(1);
    std::vector<float> work(kSamples);
    std::vector<float> copy(kSamples);
    audio::Processor p;
    for (int i = 0; i < 4; ++i) {  // the delay line is allocated and the coefficients computed first
        work = source;
        p.process(fx, work);
    }
    double ours = 0.0, base = 0.0;
    for (auto _ : state) {
        const auto t0 = clk::now();
        std::memcpy(copy.data(), source.data(), kSamples * sizeof(float));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto t1 = clk::now();
        std::memcpy(work.data(), source.data(), kSamples * sizeof(float));
        p.process(fx, work);
        benchmark::DoNotOptimize(work.data());
        const auto t2 = clk::now();
        base += since(t0, t1);
        ours += since(t1, t2);
        state.SetIterationTime(since(t1, t2));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = ours * 1e6 / n;
    state.counters["memcpy_us"] = base * 1e6 / n;
    state.counters["x_memcpy"] = base > 0 ? ours / base : 0.0;
}

audio::AudioFx only(void (*set)(audio::AudioFx&)) {
    audio::AudioFx fx;
    set(fx);
    return fx;
}

// Sets or clears flush-to-zero and denormals-are-zero on this thread; returns the previous control word.
unsigned set_ftz(bool on) {
#if defined(__SSE__) || defined(__x86_64__)
    const unsigned before = _mm_getcsr();
    _mm_setcsr(on ? (before | 0x8040u) : (before & ~0x8040u));
    return before;
#else
    if (on) audio::flush_denormals();
    return 0;
#endif
}

void restore_ftz([[maybe_unused]] unsigned word) {
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(word);
#endif
}

void BM_SilentTail(benchmark::State& state) {
    const bool ftz = state.range(0) != 0;
    const unsigned saved = set_ftz(ftz);
    const auto fx = full_chain();
    const auto source = loud_block(2);
    const std::vector<float> silence(kSamples, 0.0f);
    std::vector<float> work(kSamples);

    audio::Processor quiet, busy;
    for (int i = 0; i < 30; ++i) {
        work = source;
        quiet.process(fx, work);
        work = source;
        busy.process(fx, work);
    }
    // Half a minute of silence: the envelopes (150 ms release) need about 13 s to leave the normal range.
    for (int i = 0; i < 900; ++i) {
        work = silence;
        quiet.process(fx, work);
    }
    double tail = 0.0, signal = 0.0;
    for (auto _ : state) {
        work = silence;
        const auto t0 = clk::now();
        quiet.process(fx, work);
        benchmark::DoNotOptimize(work.data());
        const auto t1 = clk::now();
        work = source;
        const auto t2 = clk::now();
        busy.process(fx, work);
        benchmark::DoNotOptimize(work.data());
        const auto t3 = clk::now();
        tail += since(t0, t1);
        signal += since(t2, t3);
        state.SetIterationTime(since(t0, t1));
    }
    restore_ftz(saved);
    const double n = static_cast<double>(state.iterations());
    state.counters["tail_us"] = tail * 1e6 / n;
    state.counters["signal_us"] = signal * 1e6 / n;
    state.counters["x_signal"] = signal > 0 ? tail / signal : 0.0;
}

// appsrc ! equalizer-3bands ! audiodynamic ! appsink, one buffer in and out at a time.
class GstChain {
public:
    GstChain(const audio::AudioFx& fx) {
        // audiodynamic takes the threshold as a linear amplitude and the ratio as output over input slope.
        const std::string description =
            "appsrc name=in format=time caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! "
            "equalizer-3bands band0=" + std::to_string(fx.low_db) + " band1=" + std::to_string(fx.mid_db) +
            " band2=" + std::to_string(fx.high_db) +
            " ! audiodynamic mode=compressor characteristics=hard-knee threshold=" +
            std::to_string(std::pow(10.0f, fx.comp_threshold_db / 20.0f)) +
            " ratio=" + std::to_string(1.0f / fx.comp_ratio) + " ! appsink name=out sync=false max-buffers=2";
        GError* err = nullptr;
        pipeline_ = gst_parse_launch(description.c_str(), &err);
        if (err) {
            std::fprintf(stderr, "gstreamer chain: %s\n", err->message);
            g_error_free(err);
            std::abort();
        }
        src_ = gst_bin_get_by_name(GST_BIN(pipeline_), "in");
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~GstChain() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(src_);
        gst_object_unref(sink_);
        gst_object_unref(pipeline_);
    }

    void block(const std::vector<float>& samples) {
        const GstClockTime period = GST_SECOND * kFrames / 48000;
        GstBuffer* b = gst_buffer_new_memdup(samples.data(), samples.size() * sizeof(float));
        GST_BUFFER_PTS(b) = count_++ * period;
        GST_BUFFER_DURATION(b) = period;
        gst_app_src_push_buffer(GST_APP_SRC(src_), b);
        GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink_));
        if (!s) std::abort();
        benchmark::DoNotOptimize(s);
        gst_sample_unref(s);
    }

private:
    GstElement* pipeline_ = nullptr;
    GstElement* src_ = nullptr;
    GstElement* sink_ = nullptr;
    GstClockTime count_ = 0;
};

void BM_AgainstGStreamer(benchmark::State& state) {
    audio::AudioFx fx;
    fx.eq = true;
    fx.low_db = 3.0f;
    fx.mid_db = -2.0f;
    fx.high_db = 4.0f;
    fx.compressor = true;
    fx.comp_makeup_db = 0.0f;  // audiodynamic has no make-up gain
    const auto source = loud_block(3);
    std::vector<float> work(kSamples);
    audio::Processor p;
    GstChain gst(fx);
    for (int i = 0; i < 4; ++i) {  // caps negotiation and coefficients first
        gst.block(source);
        work = source;
        p.process(fx, work);
    }
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        const auto t0 = clk::now();
        std::memcpy(work.data(), source.data(), kSamples * sizeof(float));
        p.process(fx, work);
        benchmark::DoNotOptimize(work.data());
        const auto t1 = clk::now();
        gst.block(source);
        const auto t2 = clk::now();
        ours += since(t0, t1);
        theirs += since(t1, t2);
        state.SetIterationTime(since(t0, t1));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = ours * 1e6 / n;
    state.counters["gstreamer_us"] = theirs * 1e6 / n;
    state.counters["x_gstreamer"] = theirs > 0 ? ours / theirs : 0.0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Stage, gain, only([](audio::AudioFx& f) { f.gain_db = 3.0f; }))->UseManualTime();
BENCHMARK_CAPTURE(BM_Stage, eq, only([](audio::AudioFx& f) {
                      f.eq = true;
                      f.low_db = 3.0f;
                      f.mid_db = -2.0f;
                      f.high_db = 4.0f;
                  }))
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Stage, gate, only([](audio::AudioFx& f) { f.gate = true; }))->UseManualTime();
BENCHMARK_CAPTURE(BM_Stage, compressor, only([](audio::AudioFx& f) { f.compressor = true; }))->UseManualTime();
BENCHMARK_CAPTURE(BM_Stage, delay, only([](audio::AudioFx& f) { f.delay_ms = 40.0f; }))->UseManualTime();
BENCHMARK_CAPTURE(BM_Stage, chain, full_chain())->UseManualTime();
BENCHMARK(BM_SilentTail)->ArgName("ftz")->Arg(0)->Arg(1)->UseManualTime();
BENCHMARK(BM_AgainstGStreamer)->UseManualTime();

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
