#pragma once

#include <QString>

// Every count of bytes a user reads is written one way, grouped by
// thousands, so that two messages side by side compare at a glance.

// "1,464,320".
QString GroupedCount(qint64 count);
// "1 byte", "1,464,320 bytes".
QString ByteCount(qint64 count);
// "1 byte was", "1,464,320 bytes were": the subject of a sentence.
QString ByteCountWere(qint64 count);
