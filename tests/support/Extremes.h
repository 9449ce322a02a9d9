#pragma once
// The extremes of values a measure takes one at a time. A measure that took no value, or took a
// NaN (a signal gone bad, or a window too short to measure), answers NaN for every extreme, and
// NaN fails every check against it: a judge that measured nothing never passes.
#include <algorithm>
#include <cmath>
#include <limits>

namespace fulgortest {

class extremes {
public:
    void add(double value) {
        count_++;
        if (std::isnan(value)) {
            sawNaN_ = true;
            return;
        }
        smallest_ = std::min(smallest_, value);
        largest_ = std::max(largest_, value);
        if (!(std::fabs(value) <= std::fabs(farthest_))) farthest_ = value;
    }
    bool measured() const { return count_ > 0 && !sawNaN_; }
    long count() const { return count_; }
    double smallest() const { return measured() ? smallest_ : kNoValue; }
    double largest() const { return measured() ? largest_ : kNoValue; }
    // The value farthest from 0, with its sign.
    double farthest() const { return measured() ? farthest_ : kNoValue; }

private:
    static constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
    long count_ = 0;
    bool sawNaN_ = false;
    double smallest_ = std::numeric_limits<double>::infinity();
    double largest_ = -std::numeric_limits<double>::infinity();
    double farthest_ = 0.0;
};

}  // namespace fulgortest
