// Figures taken from samples of several kinds of run, interleaved, so that
// a moment in which the shared machine is busy elsewhere weighs on one
// sample of one kind, not on a whole figure: each sample repeats its run
// until it has lasted long enough to outlast such a moment, the kinds take
// turns (a different one first in each round), and a figure is the median
// of its kind's samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

struct TRunTime {
    // The run's timed part.
    double seconds = 0;
    // The longest the window's thread did not answer during it, if measured.
    double stall = 0;
};

struct TSampling {
    int rounds = 9;
    // A sample repeats its run until the timed parts add up to this.
    double sampleSeconds = 0.3;
    // Rounds run first and not counted: the first runs of a process find
    // caches, buffers and the peer colder than all later ones.
    int warmups = 1;
};

class TSamples {
public:
    void Add(double secondsPerRun, double stall, int runs)
    {
        perRun_.push_back(secondsPerRun);
        stalls_.push_back(stall);
        runs_ += runs;
    }
    double Median() const { return MedianOf(perRun_); }
    double Best() const { return perRun_.empty() ? 0 : *std::min_element(perRun_.begin(), perRun_.end()); }
    // Each sample's longest stall: the median of them, and the longest.
    double MedianStall() const { return MedianOf(stalls_); }
    double WorstStall() const { return stalls_.empty() ? 0 : *std::max_element(stalls_.begin(), stalls_.end()); }
    int Samples() const { return int(perRun_.size()); }
    int Runs() const { return runs_; }
    // Seconds per run of each sample, round by round.
    const std::vector<double>& PerRun() const { return perRun_; }

    static double MedianOf(std::vector<double> values)
    {
        if (values.empty())
            return 0;
        const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        if (values.size() % 2 == 1)
            return *middle;
        return (*middle + *std::max_element(values.begin(), middle)) / 2;
    }

private:
    std::vector<double> perRun_;
    std::vector<double> stalls_;
    int runs_ = 0;
};

// One sample of each kind per round. Within a round the kinds take turns
// run by run (a different one first in each round), each as often as the
// others, until every kind's runs add up to the sample's length: a machine
// whose speed drifts over seconds then weighs on all kinds of a round
// alike. Returns each kind's samples in the order of `kinds`.
inline std::vector<TSamples> Interleave(const std::vector<std::function<TRunTime()>>& kinds, const TSampling& sampling)
{
    std::vector<TSamples> samples(kinds.size());
    for (int round = -sampling.warmups; round < sampling.rounds; ++round) {
        std::vector<double> seconds(kinds.size());
        std::vector<double> stalls(kinds.size());
        int runs = 0;
        while (*std::min_element(seconds.begin(), seconds.end()) < sampling.sampleSeconds) {
            for (size_t turn = 0; turn < kinds.size(); ++turn) {
                const size_t kind = (turn + size_t(round + sampling.warmups)) % kinds.size();
                const TRunTime run = kinds[kind]();
                seconds[kind] += run.seconds;
                stalls[kind] = std::max(stalls[kind], run.stall);
            }
            ++runs;
        }
        if (round >= 0)
            for (size_t kind = 0; kind < kinds.size(); ++kind)
                samples[kind].Add(seconds[kind] / runs, stalls[kind], runs);
    }
    return samples;
}

// How much longer `subject` takes than `baseline`: the median of the
// rounds' ratios. The two samples of a round are taken moments apart, so
// a machine that runs slower for a few seconds slows both alike.
inline double PairedRatio(const TSamples& subject, const TSamples& baseline)
{
    std::vector<double> ratios;
    for (size_t round = 0; round < subject.PerRun().size() && round < baseline.PerRun().size(); ++round)
        ratios.push_back(subject.PerRun()[round] / baseline.PerRun()[round]);
    return TSamples::MedianOf(ratios);
}
