#pragma once

#include <string>

// The library's translation of an English text, the text itself when there
// is none (the English text is the key).
std::string CRTranslate(const char* english);
