/*
 * Picks the candidate nearest to a mistyped name, first by case-insensitive edit distance under a
 * threshold that grows with the name's length, then, for names of three or more characters, by
 * containment in either direction. didYouMean turns the pick into a message suffix.
 */
#include "tools/render/Suggestions.h"

#include <algorithm>
#include <vector>

namespace korvane
{

namespace
{

// Levenshtein distance over lower-cased characters.
int editDistance(const juce::String& a, const juce::String& b)
{
    const auto x = a.toLowerCase(), y = b.toLowerCase();
    const int n = x.length(), m = y.length();
    // Keeps only two rows of the table, so memory grows with the candidate's length alone.
    std::vector<int> previous(static_cast<size_t>(m + 1)), current(static_cast<size_t>(m + 1));
    for (int j = 0; j <= m; ++j)
        previous[static_cast<size_t>(j)] = j;
    for (int i = 1; i <= n; ++i)
    {
        current[0] = i;
        for (int j = 1; j <= m; ++j)
        {
            const int substitution = previous[static_cast<size_t>(j - 1)] + (x[i - 1] == y[j - 1] ? 0 : 1);
            current[static_cast<size_t>(j)] =
                std::min({previous[static_cast<size_t>(j)] + 1, current[static_cast<size_t>(j - 1)] + 1,
                          substitution});
        }
        // After the swap, previous holds the row just computed, which is why the result is read
        // from previous.
        std::swap(previous, current);
    }
    return previous[static_cast<size_t>(m)];
}

} // namespace

juce::String closestMatch(const juce::String& typed, const juce::StringArray& candidates)
{
    const auto wanted = typed.trim();
    if (wanted.isEmpty())
        return {};
    juce::String best;
    // The distance must stay below this value: a 9-letter name allows up to 3 edits, a 4-letter
    // one up to 2.
    int bestDistance = std::max(2, wanted.length() / 3) + 1;
    for (const auto& c : candidates)
    {
        const int d = editDistance(wanted, c);
        // The strict comparison keeps the earliest candidate on a tie.
        if (d < bestDistance)
        {
            best = c;
            bestDistance = d;
        }
    }
    // Names shorter than three characters never fall back to containment.
    if (best.isNotEmpty() || wanted.length() < 3)
        return best;
    for (const auto& c : candidates)
        if (c.containsIgnoreCase(wanted) || wanted.containsIgnoreCase(c))
            return c;
    return {};
}

juce::String didYouMean(const juce::String& typed, const juce::StringArray& candidates)
{
    const auto match = closestMatch(typed, candidates);
    return match.isEmpty() ? juce::String() : " (did you mean '" + match + "'?)";
}

} // namespace korvane
