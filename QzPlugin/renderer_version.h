// Comparing renderer version texts ("2.11.0"): the plain text order that decides
// whether the connector may launch the renderer, and the numeric order of the
// later thresholds.
#pragma once

#include <string>
#include <vector>

namespace QzPlugin {

// Oldest version text, exclusive, that the connector launches.
inline constexpr std::u16string_view launchableAfterVersion = u"1.7.1";

// True when `version` sorts strictly after `threshold` comparing UTF-16 code units
// (a text that equals the start of the other sorts first): "1.8" and "2.0" sort
// after "1.7.1", "1.10.0" and "" do not.
bool sortsAfter(const std::u16string& version, std::u16string_view threshold);

// The parts of a version text between its dots: "2.11" gives "2", "11"; a trailing
// dot adds no empty part; "" gives none; a leading dot gives an empty first part.
std::vector<std::u16string> splitVersion(const std::u16string& version);

// True when `version` is at least `minimum`, part by part from the left over the
// parts both have: each read as a decimal int32 (leading blanks and a sign
// accepted, reading stops at the first non-digit); the first unequal pair decides,
// and when none does the answer is true ("2" is at least "2.11"; an empty text,
// which has no parts, is at least any minimum).
//
// A part read on the way that does not begin with a number, or is beyond the int32
// range ("v2.11", "2..7" against "2.4"), makes the answer false: an unreadable
// version is not at least any minimum. Never throws.
bool compareVersions(const std::u16string& version, const std::u16string& minimum);

}  // namespace QzPlugin
