/*
 * Finds the candidate nearest to a mistyped word and words it as a hint. did_you_mean wraps
 * nearest_word, which measures the word against each candidate with distance and keeps the closest
 * one within its limits. Nothing is kept between calls, and an empty string stands for "no hint"
 * at both levels.
 */
#include "suggest.hpp"

#include <algorithm>
#include <vector>

namespace toolcommon {
namespace {

constexpr size_t NEAR_EDITS = 2;
constexpr size_t LONGEST_WORD = 64;

// Optimal string alignment distance.
size_t distance(std::string_view a, std::string_view b)
{
    const size_t n = a.size(), m = b.size();
    std::vector<size_t> d((n + 1) * (m + 1));
    auto at = [&](size_t i, size_t j) -> size_t & { return d[i * (m + 1) + j]; };
    for (size_t i = 0; i <= n; ++i) {
        at(i, 0) = i;
    }
    for (size_t j = 0; j <= m; ++j) {
        at(0, j) = j;
    }
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + change});
            // A swap of neighbours costs one edit: "stauts" is 1 away from "status", where changes
            // alone would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        }
    }
    return at(n, m);
}

} // namespace

std::string nearest_word(std::string_view word, std::initializer_list<std::string_view> candidates)
{
    if (word.empty() || word.size() > LONGEST_WORD) {
        return {};
    }
    std::string_view best;
    // One above the limit, so the strict test below admits at most two edits and, on a tie, keeps
    // the earlier candidate.
    size_t best_d = NEAR_EDITS + 1;
    for (std::string_view c : candidates) {
        const size_t d = distance(word, c);
        // A near word must keep more than it changes.
        if (d < best_d && d < std::max(word.size(), c.size()) / 2 + 1) {
            best = c;
            best_d = d;
        }
    }
    return std::string(best);
}

std::string did_you_mean(std::string_view word, std::initializer_list<std::string_view> candidates)
{
    const std::string near = nearest_word(word, candidates);
    return near.empty() ? std::string() : " (did you mean '" + near + "'?)";
}

} // namespace toolcommon
