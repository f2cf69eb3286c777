// "Did you mean": the word of a list nearest to a mistyped one, for the
// messages of every front end.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace toolcommon {

// The candidate within two edits (insert, delete, change, swap of two
// neighbours) of word, the nearest first; "" when none is that near.
std::string nearest_word(std::string_view word, std::initializer_list<std::string_view> candidates);
// " (did you mean 'status'?)" or "".
std::string did_you_mean(std::string_view word, std::initializer_list<std::string_view> candidates);

} // namespace toolcommon
