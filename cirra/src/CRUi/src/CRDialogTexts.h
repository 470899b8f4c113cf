#pragma once

// The library's translation of one of its English texts; the English text
// itself when there is none (the English text is the key).

#include <QString>

QString CRDialogLocalized(const char* english);
