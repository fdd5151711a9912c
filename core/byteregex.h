// How every regex of the program is compiled with RE2: over bytes, each one
// character whatever it is (Latin-1), as a device's bytes and the patterns
// typed for them are, and with a pattern that does not compile told to the
// user in the program's own words rather than logged.
#pragma once

#include <re2/re2.h>

RE2::Options ByteRegexOptions();
// A reply rule's: bytes, not lines, so "." takes a line feed as any other
// byte.
RE2::Options RuleRegexOptions();
