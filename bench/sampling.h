// Figures taken from several kinds of run, interleaved, so that a moment in
// which the shared machine is busy elsewhere weighs on a few runs of every
// kind, never on one kind alone: in each round the kinds take turns run by
// run (a different one first in each round), each as often as the others,
// until every kind's runs add up to a sample long enough to outlast such a
// moment. A time is the median of a kind's runs, and a ratio the median of
// the ratios of runs taken one right after the other. Runs on this machine
// fall into a fast and a slow state that last a few runs each, so sums of
// a sample still differ by a third from one round to the next, while the
// median of some hundred such pairs moves by a percent or two.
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
    // Each round runs every kind until the timed parts add up to this.
    double sampleSeconds = 0.3;
    // Rounds run first and not counted: the first runs of a process find
    // caches, buffers and the peer colder than all later ones.
    int warmups = 1;
};

// Whether a figure reached its target, as every line of the bench says it
// and as run_all.sh looks for it.
inline const char* Verdict(bool reached)
{
    return reached ? "reached" : "NOT reached";
}

inline double MedianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

class TSamples {
public:
    void AddRun(double seconds) { runs_.push_back(seconds); }
    void AddSample(double stall) { stalls_.push_back(stall); }
    double Median() const { return MedianOf(runs_); }
    double Best() const { return runs_.empty() ? 0 : *std::min_element(runs_.begin(), runs_.end()); }
    // Each sample's longest stall: the median of them, and the longest.
    double MedianStall() const { return MedianOf(stalls_); }
    double WorstStall() const { return stalls_.empty() ? 0 : *std::max_element(stalls_.begin(), stalls_.end()); }
    int Samples() const { return int(stalls_.size()); }
    // Each run's seconds, in the order taken.
    const std::vector<double>& Runs() const { return runs_; }

private:
    std::vector<double> runs_;
    std::vector<double> stalls_;
};

// Returns each kind's runs and samples in the order of `kinds`.
inline std::vector<TSamples> Interleave(const std::vector<std::function<TRunTime()>>& kinds, const TSampling& sampling)
{
    std::vector<TSamples> samples(kinds.size());
    for (int round = -sampling.warmups; round < sampling.rounds; ++round) {
        std::vector<double> seconds(kinds.size());
        std::vector<double> stalls(kinds.size());
        do {
            for (size_t turn = 0; turn < kinds.size(); ++turn) {
                const size_t kind = (turn + size_t(round + sampling.warmups)) % kinds.size();
                const TRunTime run = kinds[kind]();
                seconds[kind] += run.seconds;
                stalls[kind] = std::max(stalls[kind], run.stall);
                if (round >= 0)
                    samples[kind].AddRun(run.seconds);
            }
        } while (*std::min_element(seconds.begin(), seconds.end()) < sampling.sampleSeconds);
        if (round >= 0)
            for (size_t kind = 0; kind < kinds.size(); ++kind)
                samples[kind].AddSample(stalls[kind]);
    }
    return samples;
}

// How much longer `subject` takes than `baseline`: the median of the
// ratios of their runs taken in turns, the n-th of one to the n-th of the
// other, which ran moments apart.
inline double PairedRatio(const TSamples& subject, const TSamples& baseline)
{
    std::vector<double> ratios;
    for (size_t run = 0; run < subject.Runs().size() && run < baseline.Runs().size(); ++run)
        ratios.push_back(subject.Runs()[run] / baseline.Runs()[run]);
    return MedianOf(ratios);
}
