#pragma once

// The translation of one of the overlay's English texts (its statistics
// line, its setting menu's rows), the English text itself when there is
// none: the English text is the key.

#include <QString>

QString OverlayLocalized(const char* english);
