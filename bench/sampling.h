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

private:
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

    std::vector<double> perRun_;
    std::vector<double> stalls_;
    int runs_ = 0;
};

// One sample of each kind per round, in turns; returns each kind's samples
// in the order of `kinds`.
inline std::vector<TSamples> Interleave(const std::vector<std::function<TRunTime()>>& kinds, const TSampling& sampling)
{
    std::vector<TSamples> samples(kinds.size());
    for (int round = -sampling.warmups; round < sampling.rounds; ++round) {
        for (size_t turn = 0; turn < kinds.size(); ++turn) {
            const size_t kind = (turn + size_t(round + sampling.warmups)) % kinds.size();
            double seconds = 0;
            double stall = 0;
            int runs = 0;
            do {
                const TRunTime run = kinds[kind]();
                seconds += run.seconds;
                stall = std::max(stall, run.stall);
                ++runs;
            } while (seconds < sampling.sampleSeconds);
            if (round >= 0)
                samples[kind].Add(seconds / runs, stall, runs);
        }
    }
    return samples;
}
