#ifndef COFRIN_VAULT_TOOL_TIMEARGS_H
#define COFRIN_VAULT_TOOL_TIMEARGS_H

#include <stdint.h>

#include <string>

// Spans and dates on the command line, for people rather than in seconds.

// An age: a whole number with a unit, s (seconds), m (minutes), h (hours),
// d (days), w (weeks) or y (years of 365 days), e.g. "30d", "12h"; a bare
// number is seconds. False when it is anything else or over 100 years.
bool ParseAge(const std::string& text, int64_t* seconds);

// A UTC date, "YYYY-MM-DD", optionally with a time, "YYYY-MM-DDTHH:MM[:SS]"
// (a space for the T, a trailing Z allowed), as seconds since the epoch.
// False when it is malformed or not a real date or time.
bool ParseUtcDate(const std::string& text, int64_t* seconds);

// Now, in seconds since the epoch: what ages count from. A test fixes it
// with FixToolNow, to put stamps exactly on a boundary; 0 lets it run again.
int64_t ToolNow();
void FixToolNow(int64_t now);

#endif
